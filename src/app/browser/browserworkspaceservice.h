#pragma once

#include "browserpagestate.h"
#include "browsersite.h"

#include <mirror/toolserverbackends.h>
#include <ports/browserworkspace.h>

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWebEngineProfile;
class QUrl;

namespace orvane {

class BrowserSitesFile;
class BrowserWebView;

// The browser workspace of one signed-in account: the connected sites and their metadata file,
// one embedded web view per site (made when the site is first opened, kept until it is
// removed), the single open tab, the hand-over of that tab between the agent and the user, and
// the agent's browser tools with their run limits. All web views share one persistent profile
// under the account's browser directory, so a sign-in survives a restart; the profile (and
// with it the web engine's processes) is made only when a site is first opened, and kept for
// the program's run (BrowserProfiles).
//
// Every change of state ends with `changed()`.
class BrowserWorkspaceService final : public QObject,
                                      public BrowserToolBackend,
                                      public BrowserWorkspace
{
    Q_OBJECT
public:
    // A monotonic clock for the run time limit; tests move it forward.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kMaxActionsPerRun = 100;
    static constexpr std::chrono::seconds kMaxRunTime{900};

    BrowserWorkspaceService(QString directory, QString accountId, QObject *parent = nullptr);
    ~BrowserWorkspaceService() override;

    // Creates the browser directory and reads the metadata file. Throws FormatError for a file
    // that is not an array of complete sites.
    QCoro::Task<void> initialize();

    const QString &directory() const { return m_directory; }
    const QString &accountId() const { return m_accountId; }
    QString sitesFilePath() const;
    const QList<BrowserSite> &sites() const { return m_sites; }
    std::optional<BrowserSite> site(const QString &siteID) const;

    const std::optional<BrowserPageState> &currentPage() const { return m_currentPage; }
    // The open tab's web view, or none. The service owns it; a screen that shows it must give
    // it back (setParent(nullptr)) before it goes.
    BrowserWebView *currentController() const;
    // The last activity line shown under the preview; empty when there is none.
    const QString &activity() const { return m_activity; }
    // A page is open in a web view and not stopped.
    bool runActive() const;
    bool hasActiveRun() const override { return runActive(); }
    QMetaObject::Connection subscribe(QObject *context, std::function<void()> listener) override
    {
        return connect(this, &BrowserWorkspaceService::changed, context, std::move(listener));
    }

    int actionCount() const { return m_actionCount; }
    quint64 generation() const { return m_generation; }
    // The tab id of each site opened so far, in the order of first opening.
    const std::vector<std::pair<QString, QString>> &tabs() const { return m_tabs; }
    // The shared profile, or none before the first site was opened.
    QWebEngineProfile *profile() const { return m_profile; }

    // Adds a site. Throws FormatError "Site adı geçersiz." for an empty or too long name, or
    // the origin's error for an address that is not plain https; StateError when the list
    // could not be saved (the site stays in the list and is written with the next change).
    QCoro::Task<BrowserSite> addSite(QString displayName, qint64 nodeID, QString startAddress);
    QCoro::Task<void> markReady(QString siteID);
    // Removes the site, its web view and its tab; with `clearSessions` also every cookie of
    // the shared profile, after which every remaining site counts as signed out.
    QCoro::Task<void> removeSite(QString siteID, bool clearSessions);
    // Opens the site's start page under the user's control, for signing in.
    QCoro::Task<void> openLogin(BrowserSite site);

    void takeControl();
    // The user hands the tab back to the agent; this also lifts the user's stop.
    void returnControl();
    // The user's "Çalışmayı durdur": stops the run, and every browser tool but browser.stop
    // is refused until the user's next turn (or until the user hands control back).
    void stop();
    bool userStopped() const { return m_userStopped; }
    void userTurnStarted() override;
    void closeTab();
    void focusBrowser();

    // One browser tool call of the agent (see browsertools.cpp).
    QCoro::Task<QCborMap> execute(QString tool, QJsonObject arguments) override;

    // Lets go of the open tab and waits for the metadata writes still running.
    QCoro::Task<void> disposeService();

    static QString originOf(const QString &address);

    // The sites of the given workspace as the agent's instructions list them: the heading line
    // "ORVANE_LOCAL_BROWSER_CONTEXT", the paragraph of rules, and {"sites": [...]} with each
    // site's siteID, displayName, startUrl and sessionState. Without a workspace the list is
    // empty.
    QString browserContextBlock(std::optional<qint64> activeAccessId) const;
    // Only the JSON text {"sites": [...]} of the block above.
    QByteArray browserContextJson(std::optional<qint64> activeAccessId) const override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    // How long the tools wait for a page to load or a page script to answer.
    void setPageTimeout(std::chrono::milliseconds timeout) { m_pageTimeout = timeout; }

Q_SIGNALS:
    void changed();

private:
    // The web view of a site, made on first use.
    BrowserWebView *controllerFor(const BrowserSite &site);
    QWebEngineProfile *ensureProfile();
    // Makes the site's tab the open one, showing `address`; the caller starts the load.
    BrowserWebView *activate(const BrowserSite &site, const QUrl &address, BrowserControl control);
    // Reads address and title back from the site's web view into the open tab.
    void refreshPage(const QString &siteID);
    void setControl(BrowserControl control);
    // Stops the run (the agent's browser.stop, a run limit, and the user's stop).
    void stopRun();
    void resetRun();
    // Whether the site's web view may show `url` in its main frame: anywhere while the user
    // drives the open tab, else only on the site's allowed origins.
    bool mayNavigate(const QString &siteID, const QUrl &url) const;
    void onNavigationRefused(const QString &siteID, const QUrl &url);
    // The open tab's page is on one of its site's allowed origins (read back from the view).
    bool onAllowedOrigin(const BrowserSite &site);
    QString tabFor(const QString &siteID) const;
    QCoro::Task<void> persist();
    void onLoadSucceeded(const QString &siteID);
    void onLoadFailed(const QString &description);

    // The browser tools (browsertools.cpp).
    QCoro::Task<QCborMap> runTool(QString tool, QJsonObject arguments);
    QCoro::Task<QCborMap> inspect(BrowserWebView *view, QJsonObject arguments);
    QCoro::Task<void> interact(BrowserWebView *view, QString action, QJsonObject arguments);
    QCborMap pageResult() const;
    void countCall();

    QString m_directory;
    QString m_accountId;
    std::unique_ptr<BrowserSitesFile> m_file;
    QList<BrowserSite> m_sites;
    QWebEngineProfile *m_profile = nullptr; // shared, see BrowserProfiles
    std::map<QString, QPointer<BrowserWebView>> m_controllers;
    std::vector<std::pair<QString, QString>> m_tabs; // tab id → site id, in insertion order
    std::optional<BrowserPageState> m_currentPage;
    QPointer<BrowserWebView> m_currentController;
    QString m_activity;
    bool m_userStopped = false;
    // Navigations refused so far; a tool call during which one was refused keeps that line.
    quint64 m_refusedNavigations = 0;
    int m_actionCount = 0;
    quint64 m_generation = 0;
    std::optional<std::chrono::steady_clock::time_point> m_runStartedAt;
    Clock m_clock;
    std::chrono::milliseconds m_pageTimeout{30000};
};

} // namespace orvane
