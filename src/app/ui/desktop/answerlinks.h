#pragma once

#include <QDialog>
#include <QUrl>

class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace orvane {

class LinkConfirmDialog;

// Links in an answer are the agent's text, so they are not trusted: only http and https
// addresses with a host and mailto addresses leave the application, and only through the
// desktop after the user saw the whole address (LinkConfirmDialog) and chose to open it.
// Anything else (file:, javascript:, a relative address, another scheme) is never loaded into
// the view and never reaches the system; it is noted in the developer log.
namespace answerlinks {

bool mayOpen(const QUrl &url);

// What the user is shown before the address is opened: the address as it will be sent, with
// hosts in their ASCII (punycode) form and everything outside ASCII percent-encoded, so look-alike
// letters and hidden characters cannot pass for something else.
QString shownAddress(const QUrl &url);

// Asks (window-modal over `from`'s window) and opens `url` with the desktop when the user
// agrees; ignores a link that may not be opened. Returns the dialog, or null.
LinkConfirmDialog *activate(QWidget *from, const QUrl &url);

} // namespace answerlinks

// "Bağlantı açılsın mı?" with the whole address in a read-only view that wraps anywhere.
// Accepted means "open"; "Vazgeç" is the default answer, so Enter does not open it.
class LinkConfirmDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit LinkConfirmDialog(const QUrl &url, QWidget *parent = nullptr);

    const QUrl &url() const { return m_url; }
    QPlainTextEdit *addressView() const { return m_address; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *openButton() const { return m_open; }

private:
    QUrl m_url;
    QPlainTextEdit *m_address;
    QPushButton *m_cancel;
    QPushButton *m_open;
};

} // namespace orvane
