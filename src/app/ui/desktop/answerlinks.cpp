/*
 * Decides which answer links may leave the application and asks before opening them. activate()
 * drops anything mayOpen() rejects, with a log line. Otherwise it shows a self-deleting
 * LinkConfirmDialog over the caller's window and hands the address to the desktop only if that
 * dialog is accepted.
 */
#include "answerlinks.h"

#include <core/diagnostics.h>
#include <ui/confirmdialoglayout.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextOption>
#include <QVBoxLayout>

namespace orvane {

namespace answerlinks {

bool mayOpen(const QUrl &url)
{
    // isRelative() rejects an address with no scheme, such as "page.html", before the scheme is
    // ever read.
    if (!url.isValid() || url.isRelative())
        return false;
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased, so "HTTPS" passes. A web address without a host, such as
    // "http:/path", is refused.
    if (scheme == u"http" || scheme == u"https")
        return !url.host().isEmpty();
    // A bare "mailto:" with nothing after it has an empty path and is refused.
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return false;
}

QString shownAddress(const QUrl &url)
{
    // toEncoded() yields ASCII bytes only, so reading them as Latin-1 loses nothing.
    return QString::fromLatin1(url.toEncoded());
}

LinkConfirmDialog *activate(QWidget *from, const QUrl &url)
{
    if (!mayOpen(url)) {
        // Only the scheme is logged, never the rejected address itself.
        diag(QStringLiteral("Orvane answer link ignored: scheme=") + url.scheme());
        return nullptr;
    }
    // The dialog is parented to the top-level window, so Qt deletes it with that window if it is
    // still open.
    auto *dialog = new LinkConfirmDialog(url, from ? from->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The dialog is the connection's context, so the connection ends with the dialog. The URL is
    // captured by value because the caller's reference may be gone by the time the user answers.
    QObject::connect(dialog, &QDialog::accepted, dialog, [url] {
        if (!QDesktopServices::openUrl(url))
            diag(QStringLiteral("Orvane answer link could not be opened: scheme=")
                 + url.scheme());
    });
    // open() returns at once, so the caller is not blocked. Because of WA_DeleteOnClose, the
    // returned pointer dangles once the dialog closes.
    dialog->open();
    return dialog;
}

} // namespace answerlinks

LinkConfirmDialog::LinkConfirmDialog(const QUrl &url, QWidget *parent)
    : QDialog(parent)
    , m_url(url)
    , m_address(new QPlainTextEdit(this))
    , m_cancel(new QPushButton(QStringLiteral("Vazgeç"), this))
    , m_open(new QPushButton(QStringLiteral("Aç"), this))
{
    const QString title = QStringLiteral("Bağlantı açılsın mı?");
    setWindowTitle(title);
    setObjectName(QStringLiteral("linkConfirmDialog"));
    setModal(true);

    auto *heading = new QLabel(title, this);
    heading->setProperty("role", QStringLiteral("dialogTitle"));
    const bool mail = url.scheme().toLower() == u"mailto";
    auto *text = new QLabel(mail ? QStringLiteral("Yanıttaki bu adres e-posta uygulamanızda "
                                                  "açılacak:")
                                 : QStringLiteral("Yanıttaki bu adres tarayıcınızda açılacak:"),
                            this);
    text->setWordWrap(true);

    m_address->setObjectName(QStringLiteral("linkAddress"));
    m_address->setReadOnly(true);
    m_address->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_address->setWordWrapMode(QTextOption::WrapAnywhere);
    m_address->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_address->setTabChangesFocus(true);
    m_address->setPlainText(answerlinks::shownAddress(url));
    const int line = m_address->fontMetrics().lineSpacing();
    // The view holds four lines plus the frame and 4 px of padding on each side, and longer
    // addresses scroll. With a line spacing of 16 and a frame of 1, that is 64 + 10 = 74 px.
    m_address->setFixedHeight(4 * line + 2 * (m_address->frameWidth() + 4));

    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setProperty("role", QStringLiteral("text"));
    m_cancel->setFlat(true);
    m_open->setObjectName(QStringLiteral("open"));
    m_open->setProperty("primary", true);
    // Enter must not open an address by accident: the safe answer is the default.
    m_cancel->setDefault(true);
    m_cancel->setAutoDefault(true);
    m_open->setAutoDefault(false);
    layOutConfirmDialog(this, heading, text, m_cancel, m_open);
    // The address goes under the text.
    if (auto *box = qobject_cast<QVBoxLayout *>(layout()))
        box->insertWidget(box->indexOf(text) + 1, m_address);
    m_cancel->setFocus();
}

} // namespace orvane
