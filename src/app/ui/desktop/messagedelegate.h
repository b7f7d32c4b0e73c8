#pragma once

#include "messagelayout.h"

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace orvane {

// Draws the message rows of the conversation (MessageLayout) and keeps their layouts by
// message id and their rendered segments in a bounded cache. A row's height is estimated until
// it is drawn; when drawing finds another height the view is laid out again (once, after the
// paint). Clicking a row opens a read-only text editor over its text, for selecting and
// copying.
class MessageDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit MessageDelegate(QAbstractItemView *view);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter,
               const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

    QWidget *createEditor(QWidget *parent,
                          const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor,
                      QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor,
                              const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

    // Forgets every layout and rendering (another conversation is shown).
    void clear();
    // Takes the view's fonts and colours again.
    void updateStyle();
    const MessageStyle &style() const { return m_style; }
    // The layout of a row as it was last measured or drawn; for tests and benchmarks.
    const MessageLayout *layoutOf(const QModelIndex &index) const;

protected:
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    MessageLayout &layoutFor(const QModelIndex &index) const;
    int rowWidth() const;
    void scheduleRelayout() const;

    QPointer<QAbstractItemView> m_view;
    MessageStyle m_style;
    mutable QHash<QString, MessageLayout> m_layouts;
    mutable SegmentCache m_cache;
    mutable bool m_relayoutPending = false;
};

} // namespace orvane
