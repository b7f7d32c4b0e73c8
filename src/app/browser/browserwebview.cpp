#include "browserwebview.h"

#include "browserscripts.h"

#include <core/async.h>
#include <core/signalwait.h>

#include <QChildEvent>
#include <QPointer>
#include <QEvent>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include <algorithm>
#include <memory>

namespace orvane {
namespace {

bool isUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::Enter:
    case QEvent::Leave:
        return true;
    default:
        return false;
    }
}

} // namespace

BrowserWebView::BrowserWebView(QWebEngineProfile *profile, QString siteID, QWidget *parent)
    : QWebEngineView(parent)
    , m_siteID(std::move(siteID))
{
    auto *page = new BrowserPage(profile, this);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // New windows never open (BrowserPage::createWindow); their address may open in this tab.
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    QWebEngineScript watch;
    watch.setName(QStringLiteral("orvane-sensitive-fields"));
    watch.setSourceCode(browserscripts::sensitiveFieldWatch());
    watch.setInjectionPoint(QWebEngineScript::DocumentCreation);
    watch.setWorldId(QWebEngineScript::ApplicationWorld);
    watch.setRunsOnSubFrames(false);
    page->scripts().insert(watch);
    connect(page, &BrowserPage::navigationRefused, this, [this](const QUrl &url) {
        m_refusedSinceLoadStarted = true;
        Q_EMIT navigationRefused(url);
    });
    setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            m_refusedSinceLoadStarted = false;
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            Q_EMIT loadSucceeded();
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // A load whose navigation (or redirect) was refused was stopped on purpose; one
            // that "failed" without any error was cut short (after a refused navigation the
            // engine at times ends the next load so).
            if (m_refusedSinceLoadStarted
                || info.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain) {
                Q_EMIT loadStoppedAt(info.url());
                Q_EMIT loadStopped();
            } else {
                Q_EMIT loadEndedAt(info.url());
                Q_EMIT loadFailed(info.errorString());
            }
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            Q_EMIT loadStoppedAt(info.url());
            Q_EMIT loadStopped();
            break;
        }
    });
    // A page nobody has shown yet still lays out at a desktop size.
    resize(1280, 800);
    watchInput(this);
}

void BrowserWebView::setAcceptsUserInput(bool accepts)
{
    m_acceptsUserInput = accepts;
    if (!accepts && focusProxy() && focusProxy()->hasFocus())
        focusProxy()->clearFocus();
}

void BrowserWebView::setNavigationGuard(BrowserPage::NavigationGuard guard)
{
    static_cast<BrowserPage *>(page())->setNavigationGuard(std::move(guard));
}

void BrowserWebView::loadAddress(const QUrl &url)
{
    page()->load(url);
}

QCoro::Task<bool> BrowserWebView::loadAndWait(QUrl url, std::chrono::milliseconds timeout)
{
    // The end of an earlier load (one the navigation guard refused ends late, and at times
    // stops the next load with it) is not this load's end: only a success, or a failure or stop
    // of this very address, ends the wait. A load stopped that way is started once more.
    QPointer self(this);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const QUrl wanted = url.adjusted(QUrl::RemoveFragment);
    for (int attempt = 0;; ++attempt) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        enum Outcome { Succeeded, Failed, Stopped };
        SignalWait<Outcome> ended(std::max(left, std::chrono::milliseconds(0)), Failed);
        const auto mine = [wanted](const QUrl &at, auto &&...) {
            return at.adjusted(QUrl::RemoveFragment) == wanted;
        };
        ended.on(this, &BrowserWebView::loadSucceeded, Succeeded);
        ended.onIf(this, &BrowserWebView::loadEndedAt, mine, Failed);
        ended.onIf(this, &BrowserWebView::loadStoppedAt, mine, Stopped);
        ended.onDestroyed(this, Failed);
        loadAddress(url);
        const Outcome outcome = co_await ended;
        if (outcome == Stopped && attempt == 0 && self)
            continue;
        co_return outcome == Succeeded;
    }
}

QCoro::Task<QVariant> BrowserWebView::evaluate(QString script, std::chrono::milliseconds timeout)
{
    Promise<QVariant> result;
    const auto scope = std::make_unique<QObject>();
    QTimer::singleShot(timeout, scope.get(), [result]() mutable {
        result.fail(BrowserScriptError("the page script did not answer in time"));
    });
    connect(this, &QObject::destroyed, scope.get(), [result]() mutable {
        result.fail(BrowserScriptError("the web view went away while a page script ran"));
    });
    page()->runJavaScript(script,
                          QWebEngineScript::ApplicationWorld,
                          [result](const QVariant &value) mutable { result.resolve(value); });
    co_return co_await result;
}

bool BrowserWebView::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_acceptsUserInput && isUserInput(event->type()))
        return true;
    return QWebEngineView::eventFilter(watched, event);
}

void BrowserWebView::childEvent(QChildEvent *event)
{
    // The engine draws into a child widget made after construction; it gets the events.
    if (event->added())
        watchInput(event->child());
    QWebEngineView::childEvent(event);
}

void BrowserWebView::watchInput(QObject *object)
{
    object->installEventFilter(this);
    for (QObject *child : object->children())
        watchInput(child);
}

} // namespace orvane
