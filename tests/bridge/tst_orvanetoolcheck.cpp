// The agent tool check against scripted "mcpServerStatus/list" answers: which tools count,
// when it reloads, and what it reports.

#include "testsupport.h"

#include <codex/orvanetoolcheck.h>
#include <core/async.h>
#include <core/failure.h>
#include <core/orvanetools.h>

#include <QJsonArray>
#include <QTimer>
#include <QtTest>

using namespace orvane;
using namespace orvane::test;

namespace {

// Builds a tools object from every entry of tools::kTools, keyed by name, leaving out each name
// listed in `missing`; each value holds only the name, so the rows differ only in which keys are
// present.
QJsonObject toolsExcept(const QStringList &missing)
{
    QJsonObject tools;
    for (const tools::ToolInfo &tool : tools::kTools) {
        // The name is read by pointer and length, so it need not end in a null character.
        const QString name = QString::fromUtf8(tool.name.data(), qsizetype(tool.name.size()));
        // An empty `missing` keeps every tool, which is how `all` below gets the complete set.
        if (!missing.contains(name))
            tools.insert(name, QJsonObject{{QStringLiteral("name"), name}});
    }
    return tools;
}

QJsonObject statusList(const QJsonArray &servers)
{
    // One status page: the servers go under "data", and a null "nextCursor" offers no further
    // page.
    return {{QStringLiteral("data"), servers}, {QStringLiteral("nextCursor"), QJsonValue::Null}};
}

QJsonObject server(const QString &name, const QJsonValue &tools)
{
    // Every entry says authStatus "unsupported". "tools" is left out only for an undefined value;
    // a default QJsonValue() is null, so it is still inserted as "tools": null.
    QJsonObject entry{{QStringLiteral("name"), name}, {QStringLiteral("authStatus"), QStringLiteral("unsupported")}};
    if (!tools.isUndefined())
        entry.insert(QStringLiteral("tools"), tools);
    return entry;
}

// The agent's side: answers each status request with the next scripted list, later and from the
// event loop as the real runtime does.
class ScriptedAgent final
{
public:
    // Scripted replies, taken from the front, one for each status request.
    QList<QJsonObject> statusLists;
    // Together with `params`, records every request in the order sent; the test compares both
    // index by index.
    QStringList methods;
    QList<QJsonObject> params;

    // Records the call before choosing an answer. A status request takes the next scripted list;
    // any other method, or a status request after the script has run out, gets an empty object.
    QCoro::Task<QJsonObject> request(QString method, QJsonObject requestParams)
    {
        methods.append(method);
        params.append(requestParams);
        QJsonObject answer;
        if (method == u"mcpServerStatus/list" && !statusLists.isEmpty())
            answer = statusLists.takeFirst();
        Promise<QJsonObject> reply;
        // The promise is resolved 1 ms later from the application's event loop rather than at
        // once, so the check must really suspend and resume.
        QTimer::singleShot(1, QCoreApplication::instance(), [reply, answer]() mutable { reply.resolve(answer); });
        co_return co_await reply;
    }

    // The lambda captures `this`, so the agent has to outlive every request the check makes
    // through it.
    OrvaneToolCheck::Request callable()
    {
        return [this](QString method, QJsonObject requestParams) {
            return request(std::move(method), std::move(requestParams));
        };
    }
};

} // namespace

// Data-driven test of OrvaneToolCheck::ensure: each row scripts the agent's answers and expects a
// sequence of methods and either a log line or a CodexFailure.
class TestOrvaneToolCheck final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksAndReloadsOnce_data();
    void checksAndReloadsOnce();
};

void TestOrvaneToolCheck::checksAndReloadsOnce_data()
{
    QTest::addColumn<QList<QJsonObject>>("lists");
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<QString>("logLine"); // empty: the check fails

    const QString status = QStringLiteral("mcpServerStatus/list");
    const QString reload = QStringLiteral("config/mcpServer/reload");
    const QString local = QStringLiteral("orvane_local");
    // The healthy answer: one server named orvane_local that reports every tool.
    const QJsonObject all = statusList({server(local, toolsExcept({}))});

    // A complete first answer takes one status request and no reload.
    QTest::newRow("everything there") << QList<QJsonObject>{all} << QStringList{status}
                                      << QStringLiteral("Orvane MCP tools ready: core=14 optional=3/3");
    // A server named "other" with no tools comes first and is passed over; the local server lacks
    // one optional tool.
    QTest::newRow("an optional tool missing is no reason to reload")
            << QList<QJsonObject>{statusList(
                       {server(QStringLiteral("other"), QJsonObject{}),
                        server(local, toolsExcept({QStringLiteral("list_orvane_social_automations")}))})}
            << QStringList{status} << QStringLiteral("Orvane MCP tools ready: core=14 optional=2/3");
    // The first answer lacks browser.open, so the check sends one reload and asks again, and the
    // second scripted list is complete.
    QTest::newRow("repaired by the reload")
            << QList<QJsonObject>{statusList({server(local, toolsExcept({QStringLiteral("browser.open")}))}), all}
            << QStringList{status, reload, status} << QStringLiteral("Orvane MCP tools ready: core=14 optional=3/3");
    // The reload is sent once only: when the second answer still lacks the tool, the check ends
    // with the failure instead of reloading again.
    QTest::newRow("still missing after the reload")
            << QList<QJsonObject>{statusList({server(local, toolsExcept({QStringLiteral("execute_orvane_action")}))}),
                                  statusList({server(local, toolsExcept({QStringLiteral("execute_orvane_action")}))})}
            << QStringList{status, reload, status} << QString();
    // An empty "data" array counts as the server being absent, before and after the reload.
    QTest::newRow("server not listed") << QList<QJsonObject>{statusList({}), statusList({})}
                                       << QStringList{status, reload, status} << QString();
    // First "tools" is null, then an array; neither is an object, so both answers fail.
    QTest::newRow("server without a tools object")
            << QList<QJsonObject>{statusList({server(local, QJsonValue())}), statusList({server(local, QJsonArray{})})}
            << QStringList{status, reload, status} << QString();
    // The server name must match exactly: orvane_local_old with every tool still fails.
    QTest::newRow("tools under another server name do not count")
            << QList<QJsonObject>{statusList({server(QStringLiteral("orvane_local_old"), toolsExcept({}))}),
                                  statusList({server(QStringLiteral("orvane_local_old"), toolsExcept({}))})}
            << QStringList{status, reload, status} << QString();
    // The first orvane_local entry, with an empty tools object, decides; the later complete entry
    // of the same name is ignored in both answers.
    QTest::newRow("only the first entry of the name counts")
            << QList<QJsonObject>{statusList({server(local, QJsonObject{}), server(local, toolsExcept({}))}),
                                  statusList({server(local, QJsonObject{}), server(local, toolsExcept({}))})}
            << QStringList{status, reload, status} << QString();
}

void TestOrvaneToolCheck::checksAndReloadsOnce()
{
    QFETCH(QList<QJsonObject>, lists);
    QFETCH(QStringList, methods);
    QFETCH(QString, logLine);

    ScriptedAgent agent;
    // The rows' lists are copied into the agent, which consumes them as requests arrive.
    agent.statusLists = lists;
    // Capture starts before ensure so that its log line is recorded.
    DiagnosticCapture log;
    if (logLine.isEmpty()) {
        try {
            await(OrvaneToolCheck::ensure(agent.callable()));
            // Reached only when ensure returned without throwing.
            QFAIL("the check passed");
        } catch (const CodexFailure &failure) {
            QCOMPARE(failure.message(),
                     QStringLiteral("Orvane işlem araçları Codex oturumuna yüklenemedi. Bağlantıyı yenileyin."));
        }
    } else {
        await(OrvaneToolCheck::ensure(agent.callable()));
        QVERIFY2(log.lines().contains(logLine), qPrintable(log.lines().join(u'\n')));
    }
    // The exact sequence also proves that at most one reload was sent.
    QCOMPARE(agent.methods, methods);
    // Every status request must carry these parameters, while the reload carries an empty object.
    const QJsonObject statusParams{{QStringLiteral("limit"), 100}, {QStringLiteral("detail"), QStringLiteral("toolsAndAuthOnly")}};
    for (qsizetype i = 0; i < agent.methods.size(); ++i)
        QCOMPARE(agent.params.at(i), agent.methods.at(i) == u"mcpServerStatus/list" ? statusParams : QJsonObject{});
}

ORVANE_TEST_MAIN(TestOrvaneToolCheck)
#include "tst_orvanetoolcheck.moc"
