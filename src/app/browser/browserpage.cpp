/*
 * A web page that checks main-frame navigations and new-window requests against an optional guard,
 * and answers page dialogs at once. A refused address is logged and reported through
 * navigationRefused. No second page is ever created: createWindow returns null, and the
 * newWindowRequested handler loads an allowed http(s) address into this same page instead.
 */
#include "browserpage.h"

#include <core/diagnostics.h>

#include <QWebEngineNewWindowRequest>

namespace orvane {

BrowserPage::BrowserPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{
    // Connected here so that every new-window request reaches openRequestedWindow, whatever
    // createWindow returns.
    connect(this, &QWebEnginePage::newWindowRequested, this, &BrowserPage::openRequestedWindow);
}

bool BrowserPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    // Subframe navigations skip the guard entirely; only the main frame is checked.
    if (!isMainFrame || allowed(url))
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    // The logged address has its user information and query removed, so credentials or query
    // values written in it do not reach the log.
    diag(QStringLiteral("Orvane browser navigation refused: type=") + QString::number(type)
         + QStringLiteral(" address=") + url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    Q_EMIT navigationRefused(url);
    return false;
}

QWebEnginePage *BrowserPage::createWindow(WebWindowType)
{
    // Never a second page: the request was handled (or dropped) by openRequestedWindow.
    return nullptr;
}

void BrowserPage::openRequestedWindow(QWebEngineNewWindowRequest &request)
{
    const QUrl url = request.requestedUrl();
    // Other schemes are dropped with a log line only; navigationRefused is emitted just for guard
    // refusals.
    if (url.scheme() != u"https" && url.scheme() != u"http") {
        diag(QStringLiteral("Orvane browser new window dropped: scheme=") + url.scheme());
        return;
    }
    if (!allowed(url)) {
        diag(QStringLiteral("Orvane browser new window refused: address=")
             + url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
        Q_EMIT navigationRefused(url);
        return;
    }
    // The allowed address replaces the current document of this page rather than opening anything
    // new.
    load(url);
}

void BrowserPage::javaScriptAlert(const QUrl &securityOrigin, const QString &)
{
    diag(QStringLiteral("Orvane browser page alert dismissed: origin=")
         + securityOrigin.toString());
}

bool BrowserPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &)
{
    diag(QStringLiteral("Orvane browser page confirm declined: origin=")
         + securityOrigin.toString());
    // Returning false reports the confirm as cancelled to the page.
    return false;
}

bool BrowserPage::javaScriptPrompt(const QUrl &securityOrigin,
                                   const QString &,
                                   const QString &,
                                   QString *)
{
    diag(QStringLiteral("Orvane browser page prompt declined: origin=")
         + securityOrigin.toString());
    // Returning false leaves `result` unset and reports the prompt as cancelled.
    return false;
}

} // namespace orvane
