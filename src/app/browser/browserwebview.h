#pragma once

#include "browserpage.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWebEngineView>

#include <QCoro/QCoroTask>

#include <chrono>
#include <stdexcept>

namespace orvane {

// A failure inside a page (a script that threw or did not answer in time, a view that went
// away). The agent sees the tool server's generic message; the detail goes to the developer log.
class BrowserScriptError final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The embedded web view of one connected site, on the account's shared browser profile. It
// reports the end of each load, runs the tools' scripts in a script world of its own (the
// page's scripts cannot see or replace what they use), keeps its main frame where the
// navigation guard allows (BrowserPage), remembers in that world every field that was ever a
// password, one-time-code or card field, and lets pointer, wheel and keyboard input reach the
// page only while the user has control.
class BrowserWebView final : public QWebEngineView
{
    Q_OBJECT
public:
    BrowserWebView(QWebEngineProfile *profile, QString siteID, QWidget *parent = nullptr);

    const QString &siteID() const { return m_siteID; }

    bool acceptsUserInput() const { return m_acceptsUserInput; }
    void setAcceptsUserInput(bool accepts);

    void setNavigationGuard(BrowserPage::NavigationGuard guard);

    // Starts loading `url` with a plain GET.
    void loadAddress(const QUrl &url);
    // Starts loading `url` and finishes when that load ended: true when it succeeded, false
    // when it failed, was replaced by another navigation, or took longer than `timeout`.
    // (The end of an earlier load is not taken for its end.)
    QCoro::Task<bool> loadAndWait(QUrl url, std::chrono::milliseconds timeout);

    // Runs `script` and delivers the value it evaluates to. Throws BrowserScriptError when no
    // value came within `timeout` or the view went away first.
    QCoro::Task<QVariant> evaluate(QString script, std::chrono::milliseconds timeout);

Q_SIGNALS:
    void loadSucceeded();
    // `description` is the engine's text for the failure.
    void loadFailed(const QString &description);
    // A load ended without success or failure (stopped, or replaced by another navigation).
    void loadStopped();
    // The same two, with the address of the load that ended.
    void loadEndedAt(const QUrl &url);
    void loadStoppedAt(const QUrl &url);
    // The page was kept from going to `url` (see BrowserPage).
    void navigationRefused(const QUrl &url);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    void watchInput(QObject *object);

    QString m_siteID;
    bool m_acceptsUserInput = false;
    bool m_refusedSinceLoadStarted = false;
};

} // namespace orvane
