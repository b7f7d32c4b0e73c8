#include "conversationlist.h"

#include "textelide.h"

#include <QPainter>
#include <QStyledItemDelegate>

namespace orvane {
namespace {

constexpr int kPadding = 10;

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
        const int width = option.rect.width() > 0 ? option.rect.width() : 230;
        const QString title = elideLines(
                index.data(Qt::DisplayRole).toString(), option.font, width - 2 * kPadding, 2);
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
        const QRect text = box.adjusted(
                kPadding - 2, kPadding - 1, -(kPadding - 2), -(kPadding - 1));
        const QString title = elideLines(
                index.data(Qt::DisplayRole).toString(), option.font, text.width(), 2);
        const bool enabled = option.state & QStyle::State_Enabled;
        painter->setPen(palette.color(enabled ? QPalette::Active : QPalette::Disabled,
                                      QPalette::WindowText));
        painter->setFont(option.font);
        painter->drawText(text, Qt::AlignLeft | Qt::AlignTop, title);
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
    static QFont small(const QFont &font)
    {
        QFont smaller = font;
        smaller.setPointSizeF(font.pointSizeF() * 0.85);
        return smaller;
    }
};

} // namespace

ConversationList::ConversationList(QWidget *parent)
    : QListWidget(parent)
{
    setObjectName(QStringLiteral("conversationList"));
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
    connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem *item) {
        if (m_choosingEnabled && item)
            Q_EMIT chosen(item->data(IdRole).toString());
    });
}

void ConversationList::setConversations(const QList<Conversation> &conversations,
                                        const std::optional<QString> &openId)
{
    if (conversations == m_shown && openId == m_openId)
        return;
    m_shown = conversations;
    m_openId = openId;
    clear();
    for (const Conversation &conversation : conversations) {
        auto *item = new QListWidgetItem(conversation.title, this);
        item->setData(IdRole, conversation.id);
        item->setData(ReadOnlyRole, isReadOnly(conversation));
        item->setData(OpenRole, openId && *openId == conversation.id);
        item->setToolTip(conversation.title);
        if (!m_choosingEnabled)
            item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
    }
}

void ConversationList::setChoosingEnabled(bool enabled)
{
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
