#include "messagelistview.h"

#include "messagedelegate.h"
#include "messagelistmodel.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBrowser>

namespace orvane {

MessageListView::MessageListView(QWidget *parent)
    : QListView(parent)
    , m_model(new MessageListModel(this))
    , m_delegate(new MessageDelegate(this))
{
    setObjectName(QStringLiteral("messageList"));
    setAccessibleName(QStringLiteral("Mesajlar"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setUniformItemSizes(false);
    // Lays the rows out again when the width changes.
    setWordWrap(true);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    verticalScrollBar()->setSingleStep(24);

    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &MessageListView::onScroll);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (m_stick)
            verticalScrollBar()->setValue(maximum);
    });
    // A streamed text changes a row's height: lay out again (once per change of the model).
    connect(m_model,
            &QAbstractItemModel::dataChanged,
            this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                if (m_edited.isValid() && m_edited.row() >= from.row()
                    && m_edited.row() <= to.row())
                    closeEditor();
                rowsChanged(from.row(), to.row());
            });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        closeEditor();
        m_delegate->clear();
    });
}

void MessageListView::paintEvent(QPaintEvent *event)
{
    QElapsedTimer clock;
    clock.start();
    QListView::paintEvent(event);
    m_lastPaint = clock.nsecsElapsed();
}

void MessageListView::rowsChanged(int first, int last)
{
    // A streamed text mostly grows within its last line: the rows are drawn again, and the
    // whole list is laid out again only when a row's height changed.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QRect area;
    for (int row = first; row <= last; ++row) {
        const QModelIndex index = m_model->index(row);
        const QRect shown = visualRect(index);
        if (shown.isEmpty() || m_delegate->sizeHint(option, index).height() != shown.height()) {
            scheduleDelayedItemsLayout();
            return;
        }
        area |= shown;
    }
    viewport()->update(area);
}

void MessageListView::setStickToBottom(bool stick)
{
    m_stick = stick;
    if (stick)
        scrollToLatest();
}

void MessageListView::scrollToLatest()
{
    if (!m_stick)
        return;
    // Pending layouts first, so the end is the real end.
    executeDelayedItemsLayout();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MessageListView::onScroll(int value)
{
    m_stick = verticalScrollBar()->maximum() - value < kStickDistance;
}

void MessageListView::closeEditor()
{
    if (m_edited.isValid())
        closePersistentEditor(m_edited);
    m_edited = QPersistentModelIndex();
}

QTextBrowser *MessageListView::openText(const QModelIndex &index)
{
    if (index != QModelIndex(m_edited)) {
        closeEditor();
        setCurrentIndex(index);
        openPersistentEditor(index);
        m_edited = index;
    }
    return qobject_cast<QTextBrowser *>(indexWidget(index));
}

void MessageListView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index == QModelIndex(m_edited)) {
        QListView::mousePressEvent(event);
        return;
    }
    closeEditor();
    QListView::mousePressEvent(event);
    // The press that opened the editor starts a selection in it too.
    if (auto *editor = openText(index)) {
        const QPoint local = editor->viewport()->mapFrom(viewport(), event->position().toPoint());
        if (editor->viewport()->rect().contains(local)) {
            QMouseEvent press(event->type(),
                              local,
                              editor->viewport()->mapToGlobal(local),
                              event->button(),
                              event->buttons(),
                              event->modifiers());
            QApplication::sendEvent(editor->viewport(), &press);
        }
        editor->setFocus(Qt::MouseFocusReason);
    }
}

void MessageListView::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        QApplication::clipboard()->setText(currentIndex().data(Qt::DisplayRole).toString());
        event->accept();
        return;
    }
    // Enter opens the message's text, as a click does: to select in it with the keyboard and
    // to go through its links with Tab. Esc comes back to the list.
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && currentIndex().isValid()) {
        if (QTextBrowser *editor = openText(currentIndex()))
            editor->setFocus(Qt::TabFocusReason);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

void MessageListView::focusInEvent(QFocusEvent *event)
{
    // The keyboard starts on the latest message, without moving the list.
    if (!currentIndex().isValid() && m_model->rowCount() > 0
        && event->reason() != Qt::MouseFocusReason) {
        const bool scrolls = hasAutoScroll();
        setAutoScroll(false);
        selectionModel()->setCurrentIndex(m_model->index(m_model->rowCount() - 1),
                                          QItemSelectionModel::NoUpdate);
        setAutoScroll(scrolls);
    }
    QListView::focusInEvent(event);
}

void MessageListView::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::ApplicationPaletteChange) {
        m_delegate->updateStyle();
        scheduleDelayedItemsLayout();
    }
}

} // namespace orvane
