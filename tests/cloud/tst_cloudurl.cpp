#include <cloud/cloudurl.h>

#include <testsupport.h>

using namespace orvane;

// The development override of the cloud address.
class TestCloudUrl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void overrideIsAcceptedOnlyForHttpsOrLoopbackHttp_data();
    void overrideIsAcceptedOnlyForHttpsOrLoopbackHttp();
    void refusedOverrideKeepsTheBuiltInAddressAndSaysSo();
    void buildDecidesThePolicy();
};

void TestCloudUrl::overrideIsAcceptedOnlyForHttpsOrLoopbackHttp_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("development"); // empty: refused
    QTest::addColumn<QString>("release");     // a release build: this machine only
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8080"
                                    << "http://127.0.0.1:8080"
                                    << "http://127.0.0.1:8080";
    QTest::newRow("http 127.9.8.7 trailing slash") << "http://127.9.8.7:1/"
                                                   << "http://127.9.8.7:1"
                                                   << "http://127.9.8.7:1";
    QTest::newRow("http localhost") << "http://LOCALHOST:3000"
                                    << "http://localhost:3000"
                                    << "http://localhost:3000";
    QTest::newRow("http ::1") << "http://[::1]:3000"
                              << "http://[::1]:3000"
                              << "http://[::1]:3000";
    QTest::newRow("https loopback") << "https://127.0.0.1:8443"
                                    << "https://127.0.0.1:8443"
                                    << "https://127.0.0.1:8443";
    QTest::newRow("https anywhere") << "https://staging.orvane.ai"
                                    << "https://staging.orvane.ai"
                                    << "";
    QTest::newRow("HTTPS upper case") << "HTTPS://staging.orvane.ai:8443/"
                                      << "https://staging.orvane.ai:8443"
                                      << "";
    QTest::newRow("https on a network address") << "https://192.168.1.20"
                                                << "https://192.168.1.20"
                                                << "";
    QTest::newRow("http on a network address") << "http://192.168.1.20:8080"
                                               << ""
                                               << "";
    QTest::newRow("http on a name") << "http://cloud.orvane.ai"
                                    << ""
                                    << "";
    QTest::newRow("http on a name starting like loopback") << "http://127.0.0.1.example.com"
                                                           << ""
                                                           << "";
    QTest::newRow("https on a name starting like loopback") << "https://127.0.0.1.example.com"
                                                            << "https://127.0.0.1.example.com"
                                                            << "";
    QTest::newRow("other scheme") << "ftp://127.0.0.1"
                                  << ""
                                  << "";
    QTest::newRow("with a path") << "https://orvane.ai/api"
                                 << ""
                                 << "";
    QTest::newRow("with user info") << "http://user:pw@127.0.0.1:1"
                                    << ""
                                    << "";
    QTest::newRow("with a query") << "https://orvane.ai?x=1"
                                  << ""
                                  << "";
    QTest::newRow("not a URL") << "127.0.0.1:8080"
                               << ""
                               << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void TestCloudUrl::overrideIsAcceptedOnlyForHttpsOrLoopbackHttp()
{
    QFETCH(QString, text);
    QFETCH(QString, development);
    QFETCH(QString, release);
    QCOMPARE(acceptedCloudOverride(text, CloudOverridePolicy::Development).value_or(QString()),
             development);
    QCOMPARE(acceptedCloudOverride(text, CloudOverridePolicy::Release).value_or(QString()),
             release);
}

void TestCloudUrl::refusedOverrideKeepsTheBuiltInAddressAndSaysSo()
{
    const QString builtIn = QStringLiteral("https://cloud.orvane.ai");
    test::DiagnosticCapture log;
    QCOMPARE(resolveCloudBaseUrl(QStringLiteral("http://10.0.0.5:80"), builtIn), builtIn);
    QVERIFY(log.contains(QStringLiteral("ORVANE_CLOUD_URL refused")));
    QCOMPARE(resolveCloudBaseUrl(std::nullopt, builtIn), builtIn);
    QCOMPARE(resolveCloudBaseUrl(QStringLiteral("http://127.0.0.1:9"), builtIn),
             QStringLiteral("http://127.0.0.1:9"));
}

void TestCloudUrl::buildDecidesThePolicy()
{
    // The tests run in development builds; a release build (-DORVANE_RELEASE=ON) takes the
    // stricter policy by default.
    QCOMPARE(kBuildCloudOverridePolicy,
             buildconfig::kRelease ? CloudOverridePolicy::Release
                                   : CloudOverridePolicy::Development);
    test::DiagnosticCapture log;
    const QString builtIn = QStringLiteral("https://cloud.orvane.ai");
    QCOMPARE(resolveCloudBaseUrl(QStringLiteral("https://staging.orvane.ai"),
                                 builtIn,
                                 CloudOverridePolicy::Release),
             builtIn);
    QVERIFY(log.contains(QStringLiteral("a release build accepts only a loopback address")));
}

ORVANE_TEST_MAIN(TestCloudUrl)
#include "tst_cloudurl.moc"
