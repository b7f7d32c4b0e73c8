/*
 * BrowserFixture runs a BrowserWorkspaceService synchronously through await. The constructor
 * creates and initialises the service in a per-test directory, then adds one site at the test
 * server's origin, and every tool helper goes through call(). reopen() disposes of the service and
 * builds a new one on the same directory, so stored state can be checked across a restart.
 * evaluate() and waitForPage() run scripts in the current tab.
 */
#include "browserfixture.h"

#include <core/failure.h>

#include <QJsonArray>

#include <stdexcept>

namespace orvane::test {

using namespace std::chrono_literals;

// The static root lives until the process ends and the counter starts at 1, so calls give
// <root>/account-1/browser, then <root>/account-2/browser, and so on.
QString browserTestDirectory()
{
    static QTemporaryDir root;
    static int next = 0;
    return root.path() + QStringLiteral("/account-") + QString::number(++next)
           + QStringLiteral("/browser");
}

BrowserFixture::BrowserFixture(const TestSiteServer &server, QString directory)
    : m_server(server)
    , m_directory(directory.isEmpty() ? browserTestDirectory() : std::move(directory))
{
    makeService();
    m_site = await(m_service->addSite(
            QStringLiteral("Test Mağazası"), 42, server.origin() + QStringLiteral("/")));
}

BrowserFixture::~BrowserFixture()
{
    // Disposed only if a service exists, since m_service can be empty.
    if (m_service)
        await(m_service->disposeService());
}

void BrowserFixture::makeService()
{
    // The account ID is always "account-1", whatever the directory.
    m_service = std::make_unique<BrowserWorkspaceService>(m_directory, QStringLiteral("account-1"));
    await(m_service->initialize());
}

void BrowserFixture::reopen()
{
    await(m_service->disposeService());
    m_service.reset();
    makeService();
}

QJsonObject BrowserFixture::call(const QString &tool, QJsonObject arguments)
{
    // A tool call may take up to 60 s before the await gives up.
    return await(m_service->execute(tool, std::move(arguments)), 60s).toJsonObject();
}

QString BrowserFixture::failureOf(const QString &tool, QJsonObject arguments)
{
    try {
        call(tool, std::move(arguments));
    } catch (const Failure &failure) {
        return failure.message();
    } catch (const std::exception &error) {
        return QStringLiteral("<other failure: ") + QString::fromUtf8(error.what())
               + QLatin1Char('>');
    }
    // The call succeeded, so there is no failure message to return.
    return QStringLiteral("<no failure>");
}

QString BrowserFixture::open(const QString &path)
{
    const QJsonObject page = call(QStringLiteral("browser.open"),
                                  {{QStringLiteral("siteID"), m_site.siteID},
                                   {QStringLiteral("url"), QString(m_server.origin() + path)}});
    return page.value(QStringLiteral("tabID")).toString();
}

QString BrowserFixture::tabID() const
{
    // Empty when no page is open.
    return m_service->currentPage() ? m_service->currentPage()->tabID : QString();
}

QJsonObject BrowserFixture::inspect(QJsonObject extra)
{
    extra.insert(QStringLiteral("tabID"), tabID());
    // 5000 characters unless the caller gave its own limit.
    if (!extra.contains(QStringLiteral("maxChars")))
        extra.insert(QStringLiteral("maxChars"), 5000);
    return call(QStringLiteral("browser.inspect"), extra);
}

QString BrowserFixture::referenceOf(const QJsonObject &inspection, const QString &name)
{
    for (const QJsonValue &element : inspection.value(QStringLiteral("elements")).toArray()) {
        if (element[QStringLiteral("name")].toString() == name)
            return element[QStringLiteral("elementRef")].toString();
    }
    // An empty string when no element has that name.
    return {};
}

QVariant BrowserFixture::evaluate(const QString &script)
{
    BrowserWebView *view = m_service->currentController();
    if (!view)
        throw std::runtime_error("no open tab");
    return await(view->evaluate(script, 10s));
}

bool BrowserFixture::waitForPage(const QString &script)
{
    // Up to 100 tries 50 ms apart, so about 5 s of waiting plus the time the evaluations take.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (evaluate(script).toBool())
            return true;
        spin(50ms);
    }
    return false;
}

} // namespace orvane::test
