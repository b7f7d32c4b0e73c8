// A missing real part skips a test run by hand and fails it under scripts/test and in CI. The
// test runs itself as a child with each environment and reads the child's verdict.
#include "testsupport.h"

#include <QProcess>

namespace {

constexpr char kChildVariable[] = "ORVANE_REALPARTS_CHILD";

} // namespace

// What a test of a real part looks like when the part is absent.
class MissingPartChild : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void needsAPartThatIsMissing() { ORVANE_MISSING_REAL_PART("the test part is not installed"); }
};

class TestRealParts : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void missingPartSkipsOrFails_data();
    void missingPartSkipsOrFails();
};

void TestRealParts::missingPartSkipsOrFails_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("fails");
    QTest::newRow("by hand") << QStringList() << false;
    QTest::newRow("scripts/test") << QStringList{QStringLiteral("ORVANE_REQUIRE_REAL_PARTS=1")}
                                  << true;
    QTest::newRow("CI") << QStringList{QStringLiteral("CI=true")} << true;
    QTest::newRow("CI off") << QStringList{QStringLiteral("CI=false")} << false;
}

void TestRealParts::missingPartSkipsOrFails()
{
    QFETCH(QStringList, environment);
    QFETCH(bool, fails);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ORVANE_REQUIRE_REAL_PARTS"));
    env.remove(QStringLiteral("CI"));
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    for (const QString &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(30000));
    const QString output = QString::fromUtf8(child.readAll());
    QCOMPARE(child.exitCode(), fails ? 1 : 0);
    QVERIFY2(output.contains(
                     fails ? QLatin1String("FAIL!  : MissingPartChild::needsAPartThatIsMissing()")
                           : QLatin1String("SKIP   : MissingPartChild::needsAPartThatIsMissing()")),
             qPrintable(output));
    QVERIFY(output.contains(QLatin1String("the test part is not installed")));
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    orvane::test::installStrictMessageHandler();
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        MissingPartChild child;
        return QTest::qExec(&child, argc, argv);
    }
    TestRealParts tc;
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_realparts.moc"
