#pragma once

#include <QWebEnginePage>

namespace orvane {

// The page of a connected site's web view. A link or script that opens a new window opens its
// address in the same tab instead (there is only one tab; the new window's script link to its
// opener is not kept), and the page's own alert, confirm and prompt boxes never block the application:
// they are answered at once (confirm and prompt as cancelled) and noted in the developer log.
class BrowserPage final : public QWebEnginePage
{
    Q_OBJECT
public:
    explicit BrowserPage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptConfirm(const QUrl &securityOrigin, const QString &message) override;
    bool javaScriptPrompt(const QUrl &securityOrigin,
                          const QString &message,
                          const QString &defaultValue,
                          QString *result) override;
};

} // namespace orvane
