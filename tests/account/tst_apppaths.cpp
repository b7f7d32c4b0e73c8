/*
 * Checks the directory layout AppPaths derives from a base directory. The agent home and the
 * session directory are shared. Each account's mirror, browser, updates and JSON files live under
 * accounts/ plus the encoded id. It also checks that an account id is percent-encoded into a
 * single directory name, and where the tool bridge executable is found relative to the main
 * executable.
 */
#include <account/apppaths.h>

#include <testsupport.h>

using namespace orvane;

class TestAppPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void accountsShareAgentHomeButNotTheirData();
    void accountIdIsPercentEncoded_data();
    void accountIdIsPercentEncoded();
    void toolBridgePath();
};

void TestAppPaths::accountsShareAgentHomeButNotTheirData()
{
    const AppPaths paths(QStringLiteral("/support/poc"));
    QCOMPARE(paths.codexHome(), QStringLiteral("/support/poc/codex"));
    QCOMPARE(paths.sessionDirectory(), QStringLiteral("/support/poc/session"));
    QCOMPARE(paths.mirrorDirectory(QStringLiteral("12")), QStringLiteral("/support/poc/accounts/12/mirror"));
    QCOMPARE(paths.browserDirectory(QStringLiteral("12")), QStringLiteral("/support/poc/accounts/12/browser"));
    QCOMPARE(paths.updatesDirectory(QStringLiteral("12")), QStringLiteral("/support/poc/accounts/12/updates"));
    QCOMPARE(paths.conversationsFile(QStringLiteral("12")), QStringLiteral("/support/poc/accounts/12/conversations.json"));
    QCOMPARE(paths.pendingLimitResetFile(QStringLiteral("13")),
             QStringLiteral("/support/poc/accounts/13/pending_limit_reset.json"));
    QVERIFY(paths.accountDirectory(QStringLiteral("12")) != paths.accountDirectory(QStringLiteral("13")));
    // Only the last component of the platform base is pinned, since the rest depends on the user
    // and the system.
    QVERIFY(AppPaths::fromPlatform().base().endsWith(QLatin1String("/poc")));
}

void TestAppPaths::accountIdIsPercentEncoded_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("directoryName");
    QTest::newRow("digits") << QStringLiteral("42") << QStringLiteral("42");
    QTest::newRow("unreserved kept") << QStringLiteral("a-b_c.d~e") << QStringLiteral("a-b_c.d~e");
    // The slash is encoded and the dots are kept as unreserved characters, so an id like ../x
    // stays one name inside accounts/ instead of climbing out of it.
    QTest::newRow("slash") << QStringLiteral("../x") << QStringLiteral("..%2Fx");
    // Non-ASCII characters are encoded byte by byte from UTF-8, and the space becomes %20.
    QTest::newRow("space and non-ascii") << QStringLiteral("ş 1") << QStringLiteral("%C5%9F%201");
}

void TestAppPaths::accountIdIsPercentEncoded()
{
    QFETCH(QString, id);
    QFETCH(QString, directoryName);
    QCOMPARE(AppPaths(QStringLiteral("/b")).accountDirectory(id), QStringLiteral("/b/accounts/") + directoryName);
}

void TestAppPaths::toolBridgePath()
{
    // With the flag true, the bridge is looked up in the bundle's Resources directory beside
    // MacOS; with false, it sits next to the executable.
    QCOMPARE(mirrorMcpExecutableFor(QStringLiteral("/Applications/Orvane AI.app/Contents/MacOS/Orvane AI"), true),
             QStringLiteral("/Applications/Orvane AI.app/Contents/Resources/orvane_mirror_mcp"));
    QCOMPARE(mirrorMcpExecutableFor(QStringLiteral("/opt/orvane/bin/orvane-ai"), false),
             QStringLiteral("/opt/orvane/bin/orvane_mirror_mcp"));
}

ORVANE_TEST_MAIN(TestAppPaths)
#include "tst_apppaths.moc"
