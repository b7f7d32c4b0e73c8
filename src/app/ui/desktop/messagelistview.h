#pragma once

#include <QListView>
#include <QPersistentModelIndex>

class QTextBrowser;

namespace orvane {

class MessageDelegate;
class MessageListModel;

// The conversation's message list: a lazily laid out list view over MessageListModel, drawn by
// MessageDelegate. It follows new content while "stick to bottom" is set; scrolling up so that
// more than 80 pixels lie below the visible part clears it, scrolling back to the end sets it
// again. Clicking a message, or Enter on the one the keyboard is on, opens a read-only editor
// over it for selecting; Ctrl+C copies the current message's text.
class MessageListView final : public QListView
{
    Q_OBJECT
public:
    static constexpr int kStickDistance = 80;

    explicit MessageListView(QWidget *parent = nullptr);

    MessageListModel *messages() const { return m_model; }
    MessageDelegate *messageDelegate() const { return m_delegate; }

    bool stickToBottom() const { return m_stick; }
    void setStickToBottom(bool stick);
    // Jumps to the end of the list, without animation, when sticking to the bottom.
    void scrollToLatest();
    // The row whose text editor is open, if any.
    QModelIndex editedIndex() const { return m_edited; }
    // What drawing the list cost last time, for pacing the page's frames.
    qint64 lastPaintNanoseconds() const { return m_lastPaint; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Opens the read-only editor over the row (closing another one); returns it.
    QTextBrowser *openText(const QModelIndex &index);
    void closeEditor();
    void rowsChanged(int first, int last);
    void onScroll(int value);

    MessageListModel *m_model;
    MessageDelegate *m_delegate;
    QPersistentModelIndex m_edited;
    bool m_stick = true;
    qint64 m_lastPaint = 0;
};

} // namespace orvane
