/*
 * Shows the conversations as a list drawn by a custom delegate. setConversations turns each
 * Conversation into an item that stores its id, read-only state and open flag in custom roles.
 * EntryDelegate reads those roles to size and paint each entry. Titles are cut to two lines by
 * elideLines both when measuring and when painting, at the same width, so the painted text fits
 * the measured height. setChoosingEnabled switches choosing as a whole: it gates the chosen signal
 * and clears each item's enabled flag, so entries paint greyed while choosing is off.
 */
#include "conversationlist.h"

#include "textelide.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace orvane {
namespace {

// Inner spacing around the text. The paint insets add up to it: the box is inset 2 px and the text
// another kPadding − 2. A 230 px row therefore has 230 − 4 − 16 = 210 px of text in paint, the
// same 230 − 2 × 10 that sizeHint measures.
constexpr int kPadding = 10;

// An archived or closed conversation is read-only; DesktopPage::conversationReadOnly tests the
// same two statuses.
bool isReadOnly(const Conversation &conversation)
{
    return conversation.status == u"archived" || conversation.status == u"closed";
}

class EntryDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // Before the view has laid the row out, option.rect can be empty, and 230 px is used as
        // the width instead.
        const int width = option.rect.width() > 0 ? option.rect.width() : 230;
        const QString title = elideLines(
                index.data(Qt::DisplayRole).toString(), option.font, width - 2 * kPadding, 2);
        // The line count is the number of newlines in the cut title plus one. With a 17 px line
        // spacing, two lines give 2 × 17 + 20 = 54 px; a read-only entry adds the small font's
        // line spacing plus 2.
        const int lines = int(title.count(QLatin1Char('\n'))) + 1;
        const QFontMetrics metrics(option.font);
        int height = lines * metrics.lineSpacing() + 2 * kPadding;
        if (index.data(ConversationList::ReadOnlyRole).toBool())
            height += QFontMetrics(small(option.font)).lineSpacing() + 2;
        return QSize(width, height);
    }

    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect box = option.rect.adjusted(2, 1, -2, -1);
        const QPalette &palette = option.palette;
        // The open entry is filled with the highlight colour at 22% opacity. Hovering fills with
        // Base, and the open fill wins when both apply.
        if (index.data(ConversationList::OpenRole).toBool()) {
            QColor fill = palette.color(QPalette::Highlight);
            fill.setAlphaF(0.22);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(box, 8, 8);
        } else if (option.state & QStyle::State_MouseOver) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(palette.color(QPalette::Base));
            painter->drawRoundedRect(box, 8, 8);
        }
        // The entry the keyboard is on.
        if (option.state & QStyle::State_HasFocus) {
            // The 1.5 px ring is drawn on a rectangle inset by half its width, so the whole stroke
            // stays inside the rounded box the fills use.
            painter->setPen(QPen(palette.color(QPalette::Highlight), 1.5));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(box).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
        }
        const QRect text = box.adjusted(
                kPadding - 2, kPadding - 1, -(kPadding - 2), -(kPadding - 1));
        const QString title = elideLines(
                index.data(Qt::DisplayRole).toString(), option.font, text.width(), 2);
        // Items whose enabled flag setChoosingEnabled cleared arrive without State_Enabled and are
        // painted in the Disabled text colour.
        const bool enabled = option.state & QStyle::State_Enabled;
        painter->setPen(palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                      QPalette::WindowText));
        painter->setFont(option.font);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, title);
        // The tag is bottom-aligned in the same rectangle as the title. The extra line sizeHint
        // adds for read-only entries is what keeps the two from overlapping.
        if (index.data(ConversationList::ReadOnlyRole).toBool()) {
            const QFont font = small(option.font);
            painter->setFont(font);
            painter->setPen(palette.color(QPalette::PlaceholderText));
            painter->drawText(text,
                              Qt::AlignLeft | Qt::AlignBottom,
                              QStringLiteral("Arşivlendi · salt okunur"));
        }
        painter->restore();
    }

private:
    // Returns the font at 85% of its point size. sizeHint and paint both use it, so the tag's
    // measured and painted heights agree.
    static QFont small(const QFont &font)
    {
        QFont smaller = font;
        smaller.setPointSizeF(font.pointSizeF() * 0.85);
        return smaller;
    }
};

} // namespace

// NoSelection leaves all highlighting to OpenRole. Mouse tracking lets State_MouseOver reach the
// delegate for the hover fill, and the transparent style lets the column's background show
// through.
ConversationList::ConversationList(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("conversationList"));
    setAccessibleName(QStringLiteral("Konuşmalar"));
    setItemDelegate(new EntryDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setMouseTracking(true);
    setUniformItemSizes(false);
    setWordWrap(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    // The click handler checks m_choosingEnabled itself, so a click while choosing is off emits
    // nothing.
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (m_choosingEnabled && item)
            Q_EMIT chosen(item->data(IdRole).toString());
    });
}

void ConversationList::setConversations(const QList<Conversation> &conversations,
                                        const std::optional<QString> &openId)
{
    // Rebuilding clears every item, so an unchanged list with the same open id leaves the entries
    // as they are. Conversation's operator== decides what counts as unchanged.
    if (conversations == m_shown && openId == m_openId)
        return;
    m_shown = conversations;
    m_openId = openId;
    // The keyboard stays on its entry through the rebuild (or goes to the open one).
    const QString current = currentItem() ? currentItem()->data(IdRole).toString() : QString();
    // The current entry's id is read before this clear(), which deletes the current item along
    // with the rest.
    clear();
    QListWidgetItem *keep = nullptr;
    for (const Conversation &conversation : conversations) {
        auto *item = new QListWidgetItem(conversation.title, this);
        item->setData(IdRole, conversation.id);
        item->setData(ReadOnlyRole, isReadOnly(conversation));
        const bool open = openId && *openId == conversation.id;
        item->setData(OpenRole, open);
        item->setToolTip(conversation.title);
        // What a screen reader says of the entry: what it shows, and which one is open.
        item->setData(Qt::AccessibleTextRole,
                      isReadOnly(conversation)
                              ? conversation.title + QStringLiteral(", Arşivlendi · salt okunur")
                              : conversation.title);
        if (open)
            item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("Açık konuşma"));
        // New items start disabled while choosing is off, matching what setChoosingEnabled does to
        // existing ones.
        if (!m_choosingEnabled)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        if (!current.isEmpty() ? conversation.id == current : open)
            keep = item;
    }
    // NoUpdate moves the keyboard's entry without changing the selection, which NoSelection keeps
    // empty.
    if (keep && !current.isEmpty())
        setCurrentItem(keep, QItemSelectionModel::NoUpdate);
}

// This acts only when there is no current entry and focus did not come from the mouse, since a
// click sets its own entry. The open entry is made current only if it is enabled.
void ConversationList::focusInEvent(QFocusEvent *event)
{
    // The keyboard starts on the open conversation.
    if (!currentItem() && event->reason() != Qt::MouseFocusReason) {
        for (int i = 0; i < count(); ++i) {
            if (item(i)->data(OpenRole).toBool() && (item(i)->flags() & Qt::ItemIsEnabled))
                setCurrentItem(item(i), QItemSelectionModel::NoUpdate);
        }
    }
    QListWidget::focusInEvent(event);
}

void ConversationList::keyPressEvent(QKeyEvent *event)
{
    // Enter or Space opens the entry the keyboard is on, as a click does.
    const int key = event->key();
    // Only unmodified keys count; Enter or Space with any modifier goes on to QListWidget.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
        && event->modifiers() == Qt::NoModifier) {
        QListWidgetItem *entry = currentItem();
        if (m_choosingEnabled && entry && (entry->flags() & Qt::ItemIsEnabled))
            Q_EMIT chosen(entry->data(IdRole).toString());
        // The key is accepted even when nothing is emitted, so an unmodified Enter or Space never
        // reaches QListWidget's own key handling.
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}

void ConversationList::setChoosingEnabled(bool enabled)
{
    // DesktopPage::rebuild calls this on every frame; the early return skips walking the items
    // when nothing changed.
    if (m_choosingEnabled == enabled)
        return;
    m_choosingEnabled = enabled;
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem *entry = item(i);
        entry->setFlags(enabled ? entry->flags() | Qt::ItemIsEnabled
                                : entry->flags() & ~Qt::ItemIsEnabled);
    }
}

} // namespace orvane
