#pragma once

#include <QUrl>
#include <QWebEnginePage>

#include <functional>

class QWebEngineNewWindowRequest;

namespace orvane {

// The page of a connected site's web view.
//
// Where the main frame may go is decided by a navigation guard the workspace sets: a link, a
// redirect, a form or a page script that heads anywhere else is refused before any request
// leaves, and reported with `navigationRefused`. Frames inside the page are not limited.
//
// A link or script that opens a new window never gets one: an http(s) address the guard lets
// through opens in the same tab instead (there is only one tab, and the new window's script
// link to its opener is not kept); anything else is dropped. No second page is made, so no
// popup waits anywhere.
//
// The page's own alert, confirm and prompt boxes never block the application: they are
// answered at once (confirm and prompt as cancelled) and noted in the developer log.
class BrowserPage final : public QWebEnginePage
{
    Q_OBJECT
public:
    // Whether the main frame may load `url` now.
    using NavigationGuard = std::function<bool(const QUrl &url)>;

    explicit BrowserPage(QWebEngineProfile *profile, QObject *parent = nullptr);

    // Without a guard every address is allowed.
    void setNavigationGuard(NavigationGuard guard) { m_guard = std::move(guard); }

Q_SIGNALS:
    // The main frame (or a new window of the page) was kept from going to `url`.
    void navigationRefused(const QUrl &url);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &securityOrigin,
                          const QString &message,
                          const QString &defaultValue,
                          QString *result) override;

private:
    void openRequestedWindow(QWebEngineNewWindowRequest &request);
    bool allowed(const QUrl &url) const { return !m_guard || m_guard(url); }

    NavigationGuard m_guard;
};

} // namespace orvane
