#include "browserwebview.h"

#include <core/async.h>
#include <core/signalwait.h>

#include <QChildEvent>
#include <QEvent>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineSettings>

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
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            Q_EMIT loadSucceeded();
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            Q_EMIT loadFailed(info.errorString());
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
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

void BrowserWebView::loadAddress(const QUrl &url)
{
    page()->load(url);
}

QCoro::Task<bool> BrowserWebView::loadAndWait(QUrl url, std::chrono::milliseconds timeout)
{
    // The wait is in place before the load starts: its end is only reported from the event loop.
    SignalWait<bool> ended(timeout, false);
    ended.on(this, &BrowserWebView::loadSucceeded, true);
    ended.on(this, &BrowserWebView::loadFailed, false);
    ended.on(this, &BrowserWebView::loadStopped, false);
    ended.onDestroyed(this, false);
    loadAddress(url);
    co_return co_await ended;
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
