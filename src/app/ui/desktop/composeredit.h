#pragma once

#include <QPlainTextEdit>

namespace orvane {

// The message field of the desktop page: "Mesajınızı yazın…", one to five lines high, growing
// with its text. Enter submits; Shift+Enter adds a line.
class ComposerEdit final : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int kMaxLines = 5;

    explicit ComposerEdit(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    int heightForLines(int lines) const;
    void fitToText();
};

} // namespace orvane
