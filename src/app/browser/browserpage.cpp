#include "browserpage.h"

#include <core/diagnostics.h>

namespace orvane {

BrowserPage::BrowserPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{}

QWebEnginePage *BrowserPage::createWindow(WebWindowType)
{
    return this;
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
    return false;
}

bool BrowserPage::javaScriptPrompt(const QUrl &securityOrigin,
                                   const QString &,
                                   const QString &,
                                   QString *)
{
    diag(QStringLiteral("Orvane browser page prompt declined: origin=")
         + securityOrigin.toString());
    return false;
}

} // namespace orvane
