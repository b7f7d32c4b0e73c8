// The agent's browser tools: argument rules, run limits, the page scripts and the activity line
// of each call.

#include "browserorigin.h"
#include "browserscripts.h"
#include "browserwebview.h"
#include "browserworkspaceservice.h"

#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>

#include <QCborMap>
#include <QCborValue>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTimer>

namespace orvane {
namespace {

const QString kOpen = QStringLiteral("browser.open");
const QString kInspect = QStringLiteral("browser.inspect");
const QString kScreenshot = QStringLiteral("browser.screenshot");
const QString kClick = QStringLiteral("browser.click");
const QString kType = QStringLiteral("browser.type");
const QString kSelect = QStringLiteral("browser.select");
const QString kScroll = QStringLiteral("browser.scroll");
const QString kWait = QStringLiteral("browser.wait");
const QString kHandoff = QStringLiteral("browser.handoff");
const QString kStop = QStringLiteral("browser.stop");

// The error codes are the whole message the agent reads.
[[noreturn]] void refuse(const char *code)
{
    throw StateError(QString::fromLatin1(code));
}

// The activity line when the agent may not act on the page because it left the site.
const QString kLeftSiteActivity = QStringLiteral(
        "Sayfa bağlı sitenin dışına çıktı; Codex bu sayfada işlem yapamaz.");

[[noreturn]] void refuseArgument()
{
    throw FormatError(QStringLiteral("browser_invalid_argument"));
}

// Any argument value as text: strings as they are, everything else as compact JSON; a missing
// value is empty.
QString textOf(const QJsonValue &value)
{
    if (value.isUndefined())
        return {};
    return json::displayText(value);
}

// An integer argument: a JSON integer (not a number with a fraction, not digits in a text)
// within [minimum, maximum].
int integerArgument(const QJsonObject &arguments, const QString &key, int minimum, int maximum)
{
    const QCborValue value = QCborValue::fromJsonValue(arguments.value(key));
    if (!value.isInteger() || value.toInteger() < minimum || value.toInteger() > maximum)
        refuseArgument();
    return int(value.toInteger());
}

// The results that carry more than the page: "page" comes first, then the tool's own members.
// Built outside the coroutines (g++ 12: see README, Conventions).
QCborMap screenshotResult(const QCborMap &page, const QString &tabID)
{
    return {{QStringLiteral("page"), page},
            {QStringLiteral("localArtifactRef"), QString(QStringLiteral("live:") + tabID)},
            {QStringLiteral("width"), 1},
            {QStringLiteral("height"), 1}};
}

QCborMap handoffResult(const QCborMap &page)
{
    return {{QStringLiteral("page"), page},
            {QStringLiteral("handoffState"), QStringLiteral("waiting_for_user")}};
}

// The inspection's members follow "page" in the order the script wrote them.
QCborMap inspectionResult(const QCborMap &page, const QCborMap &script)
{
    QCborMap result{{QStringLiteral("page"), page}};
    for (auto it = script.constBegin(); it != script.constEnd(); ++it) {
        if (it.key() != QLatin1String("page"))
            result.insert(it.key(), it.value());
    }
    return result;
}

QString activityText(const QString &tool)
{
    if (tool == kInspect)
        return QStringLiteral("Görünür sayfa incelendi.");
    if (tool == kClick)
        return QStringLiteral("Sayfadaki öğe seçildi.");
    if (tool == kType)
        return QStringLiteral("Metin girildi.");
    if (tool == kSelect)
        return QStringLiteral("Seçenek değiştirildi.");
    if (tool == kScroll)
        return QStringLiteral("Sayfa kaydırıldı.");
    if (tool == kStop)
        return QStringLiteral("Tarayıcı çalışması durduruldu.");
    return QStringLiteral("Tarayıcı sayfası doğrulandı.");
}

} // namespace

QCoro::Task<QCborMap> BrowserWorkspaceService::execute(QString tool, QJsonObject arguments)
{
    const QString name = tool;
    try {
        co_return co_await runTool(std::move(tool), std::move(arguments));
    } catch (const Failure &) {
        throw;
    } catch (...) {
        // The agent reads only the tool server's generic message; the reason stays here.
        diag(QStringLiteral("Orvane browser tool failed: tool=") + name + QStringLiteral(" detail=")
             + failureDetail(std::current_exception()));
        throw;
    }
}

QCoro::Task<QCborMap> BrowserWorkspaceService::runTool(QString tool, QJsonObject arguments)
{
    QPointer self(this);

    // 0. After the user's stop the agent may only stop, until the user's next turn.
    if (m_userStopped && tool != kStop)
        refuse("browser_user_control_active");

    // 1. The site: named by browser.open, else by the tab.
    std::optional<BrowserSite> target;
    QString tabID;
    if (tool == kOpen) {
        target = site(textOf(arguments.value(QStringLiteral("siteID"))));
        if (!target)
            refuse("browser_site_not_found");
    } else {
        tabID = textOf(arguments.value(QStringLiteral("tabID")));
        const auto tab = std::find_if(m_tabs.begin(), m_tabs.end(), [&tabID](const auto &entry) {
            return entry.first == tabID;
        });
        if (tabID.isEmpty() || tab == m_tabs.end())
            refuse("browser_tab_not_found");
        target = site(tab->second);
        if (!target)
            refuse("browser_site_not_found");
        // Only the open tab is acted on, where the user can watch it; a closed or hidden tab
        // must be opened again. Stopping is always allowed.
        if (tool != kStop && (!m_currentPage || m_currentPage->tabID != tabID))
            refuse("browser_tab_not_found");
    }

    // 2. While the user drives, the agent may only stop.
    if (m_currentPage && m_currentPage->controlState == BrowserControl::User && tool != kStop)
        refuse("browser_user_control_active");

    // 3. Run limits.
    countCall();

    // 4. Opening the site (or another address on its allowed origins).
    if (tool == kOpen) {
        const QJsonValue given = arguments.value(QStringLiteral("url"));
        const QString address = given.isUndefined() || given.isNull() ? target->startUrl
                                                                      : textOf(given);
        if (!target->allowedOrigins.contains(orvane::originOf(address)))
            refuseArgument();
        const QUrl url(address, QUrl::TolerantMode);
        BrowserWebView *view = activate(*target, url, BrowserControl::Agent);
        // The agent's next look at the page should see it loaded; a failure is in the activity
        // line and the page state.
        co_await view->loadAndWait(url, m_pageTimeout);
        if (!self)
            throw BrowserScriptError("the browser workspace went away");
        co_return pageResult();
    }

    const quint64 refusedBefore = m_refusedNavigations;

    // 5. Every other tool acts in the site's web view; those that read or change the page only
    // while it is on the site's allowed origins (a link, a redirect or the user may have led
    // it elsewhere).
    BrowserWebView *view = controllerFor(*target);
    const bool touchesPage = tool == kInspect || tool == kClick || tool == kType
                             || tool == kSelect || tool == kScroll;
    if (touchesPage && !onAllowedOrigin(*target)) {
        m_activity = kLeftSiteActivity;
        Q_EMIT changed();
        refuse("browser_origin_not_allowed");
    }
    if (tool == kWait) {
        const int milliseconds = integerArgument(
                arguments, QStringLiteral("milliseconds"), 100, 10000);
        co_await QCoro::sleepFor(std::chrono::milliseconds(milliseconds));
        if (!self)
            throw BrowserScriptError("the browser workspace went away");
    } else if (tool == kInspect) {
        co_return co_await inspect(view, std::move(arguments));
    } else if (tool == kScreenshot) {
        refreshPage(target->siteID);
        co_return screenshotResult(pageResult(), tabID);
    } else if (tool == kClick || tool == kType || tool == kSelect || tool == kScroll) {
        co_await interact(view, tool.mid(QStringLiteral("browser.").size()), std::move(arguments));
        if (!self)
            throw BrowserScriptError("the browser workspace went away");
    } else if (tool == kHandoff) {
        takeControl();
        co_return handoffResult(pageResult());
    } else if (tool == kStop) {
        stopRun();
    }

    refreshPage(target->siteID);
    // A navigation the call set off and that was refused stays what the line says.
    if (m_refusedNavigations == refusedBefore)
        m_activity = activityText(tool);
    Q_EMIT changed();
    co_return pageResult();
}

void BrowserWorkspaceService::countCall()
{
    const auto now = m_clock();
    if (!m_runStartedAt)
        m_runStartedAt = now;
    ++m_actionCount;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *m_runStartedAt);
    if (m_actionCount > kMaxActionsPerRun || elapsed > kMaxRunTime) {
        stopRun();
        refuse("browser_limit_reached");
    }
}

QCoro::Task<QCborMap> BrowserWorkspaceService::inspect(BrowserWebView *view, QJsonObject arguments)
{
    QPointer self(this);
    QPointer<BrowserWebView> target(view);
    // Earlier references go stale even when this inspection fails.
    const quint64 generation = ++m_generation;
    const int maxChars = integerArgument(arguments, QStringLiteral("maxChars"), 500, 30000);
    const QString scope = arguments.value(QStringLiteral("scope")).toString() == u"viewport"
                                  ? QStringLiteral("viewport")
                                  : QStringLiteral("document");
    const QVariant raw = co_await view->evaluate(
            browserscripts::inspection(generation, scope, maxChars), m_pageTimeout);
    if (!self || !target)
        throw BrowserScriptError("the web view went away during the inspection");
    QCborMap script = browserscripts::decodeScriptMap(raw);
    // The document the script read: had it left the site meanwhile, nothing of it is returned.
    const QString documentOrigin = pageOriginOf(script.take(QStringLiteral("origin")).toString());
    const std::optional<BrowserSite> owner = site(target->siteID());
    if (!owner || !owner->allowedOrigins.contains(documentOrigin)) {
        m_activity = kLeftSiteActivity;
        Q_EMIT changed();
        refuse("browser_origin_not_allowed");
    }
    refreshPage(target->siteID());
    m_activity = activityText(kInspect);
    Q_EMIT changed();
    co_return inspectionResult(pageResult(), script);
}

QCoro::Task<void> BrowserWorkspaceService::interact(BrowserWebView *view,
                                                    QString action,
                                                    QJsonObject arguments)
{
    QPointer self(this);
    if (action != u"scroll") {
        const QString current = QStringLiteral("e:") + QString::number(m_generation)
                                + QLatin1Char(':');
        if (!textOf(arguments.value(QStringLiteral("elementRef"))).startsWith(current))
            refuse("browser_stale_element");
    }
    const QVariant raw = co_await view->evaluate(browserscripts::interaction(action, arguments),
                                                 m_pageTimeout);
    if (!self)
        throw BrowserScriptError("the browser workspace went away during the interaction");
    const QCborMap result = browserscripts::decodeScriptMap(raw);
    const QCborValue error = result.value(QStringLiteral("error"));
    if (!error.isUndefined() && !error.isNull())
        throw StateError(json::displayText(error.toJsonValue()));
}

QCborMap BrowserWorkspaceService::pageResult() const
{
    if (!m_currentPage)
        throw BrowserScriptError("no browser tab is open");
    return m_currentPage->toWire();
}

} // namespace orvane
