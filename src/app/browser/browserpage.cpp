#include "browserpage.h"

#include <core/diagnostics.h>

#include <QTimer>

namespace orvane {
namespace {

constexpr std::chrono::seconds kCatchTimeout{15};

} // namespace

BrowserPage::BrowserPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent)
{}

QWebEnginePage *BrowserPage::createWindow(WebWindowType)
{
    // The new window's page only catches where it goes; the one tab loads that address. (Taking
    // the new window over with `this` would swap the tab's contents and drop the scripts that
    // are waiting for an answer from it.)
    auto *catcher = new QWebEnginePage(profile(), this);
    connect(catcher, &QWebEnginePage::urlChanged, this, [this, catcher](const QUrl &url) {
        if (url.isEmpty() || url.scheme() == u"about")
            return;
        catcher->disconnect(this);
        catcher->deleteLater();
        load(url);
    });
    // A window that never goes anywhere (a script writing into a blank window) is let go.
    QTimer::singleShot(kCatchTimeout, catcher, &QObject::deleteLater);
    return catcher;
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
