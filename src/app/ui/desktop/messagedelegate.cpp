#include "messagedelegate.h"

#include "answerlinks.h"
#include "messagelistmodel.h"

#include <QAbstractItemView>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>

namespace orvane {
namespace {

// The read-only editor over a message. Tab goes from link to link in its text (Enter opens the
// focused one); past the first or last link the focus goes back to the message list, not to
// whatever follows the editor in the window's Tab chain.
class MessageText final : public QTextBrowser
{
public:
    MessageText(QAbstractItemView *list, QWidget *parent)
        : QTextBrowser(parent)
        , m_list(list)
    {}

protected:
    bool focusNextPrevChild(bool next) override
    {
        const bool moved = QTextBrowser::focusNextPrevChild(next);
        if (!hasFocus() && m_list)
            m_list->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return moved;
    }

private:
    QPointer<QAbstractItemView> m_list;
};

} // namespace

MessageDelegate::MessageDelegate(QAbstractItemView *view)
    : QStyledItemDelegate(view)
    , m_view(view)
{
    updateStyle();
}

void MessageDelegate::updateStyle()
{
    MessageStyle style;
    // The application's colours: the list's own palette has a transparent background (its
    // style sheet), which must not colour the code blocks.
    style.palette = QGuiApplication::palette();
    style.font = m_view ? m_view->font() : QFont();
    style.monoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    style.monoFont.setPointSizeF(style.font.pointSizeF() > 0 ? style.font.pointSizeF() * 0.95
                                                             : style.monoFont.pointSizeF());
    style.authorFont = style.font;
    style.authorFont.setBold(true);
    style.authorFont.setPointSizeF(style.font.pointSizeF() > 0 ? style.font.pointSizeF() * 0.9
                                                               : style.font.pointSizeF());
    style.accent = style.palette.color(QPalette::Highlight);
    style.notice = QColor(0xff, 0xb7, 0x4d);
    // Code stands out from the page without a frame: the page's colour a little towards the
    // text's. (From the window colour: the list's own base is transparent.)
    const QColor page = style.palette.color(QPalette::Window);
    const QColor text = style.palette.color(QPalette::WindowText);
    const auto towardsText = [&](qreal t) {
        return QColor::fromRgbF(page.redF() + (text.redF() - page.redF()) * t,
                                page.greenF() + (text.greenF() - page.greenF()) * t,
                                page.blueF() + (text.blueF() - page.blueF()) * t);
    };
    style.codeBackground = towardsText(0.07);
    style.tableBorder = towardsText(0.25);
    style.measure();
    m_style = style;
    clear();
}

void MessageDelegate::clear()
{
    m_layouts.clear();
    m_cache.clear();
}

int MessageDelegate::rowWidth() const
{
    return m_view ? m_view->viewport()->width() : 600;
}

MessageLayout &MessageDelegate::layoutFor(const QModelIndex &index) const
{
    // Straight from the model's row when it is ours: a layout of the whole list asks this of
    // every row.
    if (const auto *messages = qobject_cast<const MessageListModel *>(index.model())) {
        const ChatMessage &message = messages->message(index.row());
        MessageLayout &layout = m_layouts[message.id];
        layout.setContent(message.author, message.text, &m_cache);
        layout.setWidth(rowWidth());
        return layout;
    }
    MessageLayout &layout = m_layouts[index.data(MessageListModel::IdRole).toString()];
    layout.setContent(index.data(MessageListModel::AuthorRole).toString(),
                      index.data(Qt::DisplayRole).toString(),
                      &m_cache);
    layout.setWidth(rowWidth());
    return layout;
}

const MessageLayout *MessageDelegate::layoutOf(const QModelIndex &index) const
{
    const auto found = m_layouts.constFind(index.data(MessageListModel::IdRole).toString());
    return found == m_layouts.constEnd() ? nullptr : &found.value();
}

QSize MessageDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    return QSize(rowWidth(), layoutFor(index).height(m_style, &m_cache));
}

void MessageDelegate::paint(QPainter *painter,
                            const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    MessageLayout &layout = layoutFor(index);
    const QRect visible = m_view ? m_view->viewport()->rect() : option.rect;
    const bool editing = m_view && m_view->isPersistentEditorOpen(index);
    if (layout.paint(painter, option.rect, visible, m_style, m_cache, !editing))
        scheduleRelayout();
    // The message the keyboard is on.
    if ((option.state & QStyle::State_HasFocus) && !editing) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(m_style.accent, 1.5));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 8, 8);
        painter->restore();
    }
}

bool MessageDelegate::eventFilter(QObject *object, QEvent *event)
{
    // Tab in a message's text goes through its links (MessageText), instead of closing it.
    if (event->type() == QEvent::KeyPress && qobject_cast<QTextBrowser *>(object)) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
            return false;
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void MessageDelegate::scheduleRelayout() const
{
    if (m_relayoutPending)
        return;
    m_relayoutPending = true;
    // Not during the paint: the view lays out again once the paint is over.
    QTimer::singleShot(0, this, [this] {
        m_relayoutPending = false;
        Q_EMIT const_cast<MessageDelegate *>(this)->sizeHintChanged(QModelIndex());
    });
}

QWidget *MessageDelegate::createEditor(QWidget *parent,
                                       const QStyleOptionViewItem &,
                                       const QModelIndex &) const
{
    auto *editor = new MessageText(m_view, parent);
    editor->setObjectName(QStringLiteral("messageText"));
    editor->setReadOnly(true);
    // A link is the agent's text: it is never followed inside the view, and only a web or mail
    // address leaves the application, after the user saw it whole (answerlinks).
    editor->setOpenLinks(false);
    editor->setOpenExternalLinks(false);
    connect(editor, &QTextBrowser::anchorClicked, editor, [editor](const QUrl &url) {
        answerlinks::activate(editor, url);
    });
    editor->setFrameShape(QFrame::NoFrame);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setTextInteractionFlags(Qt::TextBrowserInteraction | Qt::TextSelectableByKeyboard);
    editor->viewport()->setAutoFillBackground(false);
    editor->setAutoFillBackground(false);
    editor->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    return editor;
}

void MessageDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *browser = qobject_cast<QTextBrowser *>(editor);
    if (!browser)
        return;
    // Named by its author; its text is its content.
    browser->setAccessibleName(index.data(MessageListModel::AuthorRole).toString());
    std::unique_ptr<QTextDocument> document = layoutFor(index).wholeDocument(m_style);
    document->setParent(browser);
    // Ownership is read before the swap: the editor deletes a document of its own as it is
    // replaced, so the old pointer may not be touched afterwards.
    QTextDocument *previous = browser->document();
    const bool previousIsOurs = previous && previous->parent() == browser;
    browser->setDocument(document.release());
    if (previousIsOurs)
        previous->deleteLater();
}

void MessageDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
    // Read only.
}

void MessageDelegate::updateEditorGeometry(QWidget *editor,
                                           const QStyleOptionViewItem &option,
                                           const QModelIndex &index) const
{
    editor->setGeometry(layoutFor(index).textRect(option.rect, m_style));
}

} // namespace orvane
