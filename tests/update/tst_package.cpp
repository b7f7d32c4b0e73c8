// The installable package: built with CPack from this build, unpacked into a throw-away root,
// and the installed program started far enough to open its window and find its tool bridge.
#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace orvane;

namespace {

// Builds a QString from a Latin-1 literal; every tool name, path piece and settings key in these
// tests goes through it.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Result of one finished child process: its exit code, or -1 after a timeout or crash, and stdout
// and stderr merged.
struct Run
{
    int exitCode = -1;
    QByteArray output;
};

// Runs a program synchronously, waiting up to timeoutMs (default 180000 ms, three minutes). On
// timeout the child is killed and reaped before returning -1 with whatever it had written. A crash
// also yields -1 instead of its exit code, so callers only need to compare with 0.
Run run(const QString &program,
        const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        int timeoutMs = 180000)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // Merged channels let failure messages show both streams in one QVERIFY2.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {-1, process.readAll()};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAll()};
}

} // namespace

// initTestCase builds and unpacks the package once, and the other slots only read m_package and
// m_root, so they all depend on it having succeeded.
class TestPackage : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void packageDeclaresItsDependencies();
    void unpackedPackageHasItsFiles();
    void installedProgramOpensItsWindowAndFindsItsBridge();

private:
    QTemporaryDir m_dir;
    QString m_package;
    QString m_root;
};

void TestPackage::initTestCase()
{
    // QSKIP inside initTestCase skips every test of the class, not just this slot.
    if (QStandardPaths::findExecutable(key("dpkg-deb")).isEmpty()
        || QStandardPaths::findExecutable(key("cpack")).isEmpty())
        QSKIP("dpkg-deb or cpack is not installed");
    const QString out = m_dir.filePath(key("out"));
    // cpack reads the CPackConfig.cmake of the build under test; -B writes into the temporary
    // directory, so older packages in the build tree are never picked up.
    const Run cpack = run(key("cpack"),
                          {key("--config"),
                           test::binaryPath(key("CPackConfig.cmake")),
                           key("-G"),
                           key("DEB"),
                           key("-B"),
                           out});
    QVERIFY2(cpack.exitCode == 0, cpack.output.constData());
    const QStringList packages = QDir(out).entryList({key("orvane-ai_*.deb")}, QDir::Files);
    // Exactly one matching .deb is required; with two, it would be unclear which one the remaining
    // tests check.
    QCOMPARE(packages.size(), 1);
    m_package = out + QLatin1Char('/') + packages.first();
    m_root = m_dir.filePath(key("root"));
    // dpkg-deb -x only extracts the data files, without maintainer scripts or registering
    // anything, so no root rights are needed.
    const Run unpack = run(key("dpkg-deb"), {key("-x"), m_package, m_root});
    QVERIFY2(unpack.exitCode == 0, unpack.output.constData());
}

void TestPackage::packageDeclaresItsDependencies()
{
    // --field prints each requested control field as a "Name: value" line; the trailing newline in
    // the Package check rejects longer names that merely start with the same text.
    const Run fields = run(
            key("dpkg-deb"),
            {key("--field"), m_package, key("Package"), key("Version"), key("Depends")});
    QCOMPARE(fields.exitCode, 0);
    const QString text = QString::fromUtf8(fields.output);
    QVERIFY2(text.contains(key("Package: orvane-ai\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Version: %1\n").arg(key(ORVANE_PROJECT_VERSION))),
             qPrintable(text));
    // Plain substring checks: each entry, including the version bound on sqlcipher, must appear
    // somewhere in the output, in any order.
    for (const char *dependency : {"libsqlcipher1 (>= 4.6)",
                                   "libsodium23",
                                   "libqt6keychain1",
                                   "libqt6widgets6",
                                   "libqt6webenginewidgets6",
                                   "qt6-qpa-plugins",
                                   "libqt6core6"})
        QVERIFY2(text.contains(QLatin1String(dependency)), dependency);
}

void TestPackage::unpackedPackageHasItsFiles()
{
    const QFileInfo link(m_root + key("/usr/bin/orvane-ai"));
    QVERIFY(link.isSymLink());
    // symLinkTarget is resolved to an absolute path, so this only matches a relative link; an
    // absolute /usr/lib target would point outside m_root.
    QCOMPARE(link.symLinkTarget(), m_root + key("/usr/lib/orvane-ai/orvane-ai"));
    QVERIFY(QFileInfo(m_root + key("/usr/lib/orvane-ai/orvane-ai")).isExecutable());
    QVERIFY(QFileInfo(m_root + key("/usr/lib/orvane-ai/orvane_mirror_mcp")).isExecutable());
    QVERIFY(QFileInfo::exists(m_root
                              + key("/usr/share/icons/hicolor/scalable/apps/orvane-ai.svg")));

    // The desktop entry is read as INI; Exec and Icon must be bare names, not paths into the
    // unpacked root.
    QSettings entry(m_root + key("/usr/share/applications/orvane-ai.desktop"),
                    QSettings::IniFormat);
    entry.beginGroup(key("Desktop Entry"));
    QCOMPARE(entry.value(key("Exec")).toString(), key("orvane-ai"));
    QCOMPARE(entry.value(key("Icon")).toString(), key("orvane-ai"));
    QCOMPARE(entry.value(key("Type")).toString(), key("Application"));

    const QString metainfo = m_root + key("/usr/share/metainfo/ai.orvane.OrvaneAI.metainfo.xml");
    QVERIFY(QFileInfo::exists(metainfo));
    // AppStream validation runs only where appstreamcli is installed; --no-net keeps it from
    // checking anything online.
    if (!QStandardPaths::findExecutable(key("appstreamcli")).isEmpty()) {
        const Run validate = run(key("appstreamcli"), {key("validate"), key("--no-net"), metainfo});
        QVERIFY2(validate.exitCode == 0, validate.output.constData());
    }
    // Nothing points back into the build tree.
    const Run dynamic = run(key("readelf"),
                            {key("-d"), m_root + key("/usr/lib/orvane-ai/orvane-ai")});
    // Any RPATH or RUNPATH entry in the dynamic section fails the test, whatever it points to.
    QVERIFY2(!dynamic.output.contains("RPATH") && !dynamic.output.contains("RUNPATH"),
             dynamic.output.constData());
}

void TestPackage::installedProgramOpensItsWindowAndFindsItsBridge()
{
    // A fresh HOME and XDG directories keep the program away from the real user's settings and
    // data.
    const QString home = m_dir.filePath(key("home"));
    const QString shot = m_dir.filePath(key("window.png"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(key("HOME"), home);
    environment.insert(key("XDG_DATA_HOME"), home + key("/data"));
    environment.insert(key("XDG_CONFIG_HOME"), home + key("/config"));
    // The offscreen platform lets the window open without a display.
    environment.insert(key("QT_QPA_PLATFORM"), key("offscreen"));
    environment.insert(key("ORVANE_SCREENSHOT"), shot);
    environment.insert(key("ORVANE_SCREENSHOT_DELAY_MS"), key("300"));
    // Removed so that a value from the calling environment cannot reach the installed program.
    environment.remove(key("ORVANE_CLOUD_URL"));

    // Started through the /usr/bin symlink with a 60 s limit, so the bridge has to be located from
    // the unpacked tree.
    const Run program = run(m_root + key("/usr/bin/orvane-ai"), {}, environment, 60000);
    QVERIFY2(program.exitCode == 0, program.output.constData());
    // The expected line names the bridge inside m_root, so a path fixed at build time would fail
    // here.
    QVERIFY2(program.output.contains(
                     QStringLiteral("tool bridge=%1/usr/lib/orvane-ai/orvane_mirror_mcp (found)")
                             .arg(m_root)
                             .toUtf8()),
             program.output.constData());
    // A non-empty screenshot file shows the window was actually rendered before exit.
    QVERIFY(QFileInfo(shot).size() > 0);
}

ORVANE_TEST_MAIN(TestPackage)
#include "tst_package.moc"
