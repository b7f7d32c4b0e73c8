#pragma once

#include <QIcon>
#include <QPushButton>

class QLabel;

namespace orvane {

// A flat button whose face is a leading icon, a text of at most `maxLines` lines (cut with
// "…") and a trailing icon: the halves of the account bar and the workspace picker.
class FaceButton final : public QPushButton
{
    Q_OBJECT
public:
    explicit FaceButton(int maxLines = 1, QWidget *parent = nullptr);

    void setFace(const QIcon &leading, const QString &text, const QIcon &trailing);
    // The whole text, before it was cut to the button's width.
    QString faceText() const { return m_text; }
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void relayoutText();

    int m_maxLines;
    QString m_text;
    QLabel *m_leading;
    QLabel *m_label;
    QLabel *m_trailing;
};

} // namespace orvane
