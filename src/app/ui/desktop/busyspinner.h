#pragma once

#include <QTimer>
#include <QWidget>

namespace orvane {

// A small turning arc in the accent colour: something is under way. Turns only while shown.
class BusySpinner final : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int size = 16, QWidget *parent = nullptr);

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    int m_angle = 0;
    QTimer m_timer;
};

} // namespace orvane
