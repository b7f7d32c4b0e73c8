// The host's update channel: the path check before the method name, the disk image checks of
// macOS with stand-in tools, and the Debian package checks with the real dpkg-deb.
#include "updatetesting.h"

#include <core/channels.h>
#include <updatechannel.h>

#include <testsupport.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Builds the argument map the handler reads: path always, version only when non-empty, so the "no
// version" row sends no key at all.
QVariantMap pathArgument(const QString &path, const QString &version = {})
{
    QVariantMap map{{key("path"), path}};
    if (!version.isEmpty())
        map.insert(key("version"), version);
    return map;
}

} // namespace

class TestUpdateChannel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void pathIsCheckedBeforeTheMethodName_data();
    void pathIsCheckedBeforeTheMethodName();
    void diskImageChecks_data();
    void diskImageChecks();
    void debianPackageChecks_data();
    void debianPackageChecks();
    void launchInstallerChecksAgainThenOpens_data();
    void launchInstallerChecksAgainThenOpens();
    void checksDoNotBlockTheEventLoop();

private:
    // A stand-in system tool that records its arguments and exits with `exitCode`, after
    // `sleepSeconds`.
    QString standIn(const QString &name, int exitCode, double sleepSeconds = 0);
    QStringList toolCalls() const;
    // Sends the method over the update channel and blocks in test::await until the reply arrives.
    ChannelReply call(const QString &method, const QVariant &arguments);
    UpdatePackageChecks diskImageChecks(int hdiutilExit, int spctlExit);

    QTemporaryDir m_dir;
    QString m_log;
    // Declared before m_handler, so the handler, which is given the raw messenger pointer, is
    // destroyed first.
    std::unique_ptr<ChannelMessenger> m_messenger;
    std::unique_ptr<UpdateChannelHandler> m_handler;
    QStringList m_opened;
    // What the open hook returns; rows set it before the handler is built.
    bool m_openSucceeds = true;
    QString m_goodPackage;
    QString m_otherVersionPackage;
    QString m_otherNamePackage;
};

// Three archives built once: the good one, one differing only in version and one differing only in
// name, so each failing row changes one field.
void TestUpdateChannel::initTestCase()
{
    m_goodPackage = test::makeDebianPackage(m_dir.path(), key("2.0.0"), 1024);
    m_otherVersionPackage = test::makeDebianPackage(m_dir.path(), key("2.0.1"), 1024);
    m_otherNamePackage = test::makeDebianPackage(
            m_dir.path(), key("2.0.0"), 1024, key("orvane-ai-tools"));
}

void TestUpdateChannel::init()
{
    m_log = m_dir.filePath(key("tools.log"));
    QFile::remove(m_log);
    m_opened.clear();
    m_openSucceeds = true;
    // The old handler is dropped before its messenger is replaced.
    m_handler.reset();
    m_messenger = std::make_unique<ChannelMessenger>();
}

// Writes a shell script named after the tool at a fixed path in m_dir, so a later call for the
// same name overwrites it. Returns an empty path if the file cannot be written.
QString TestUpdateChannel::standIn(const QString &name, int exitCode, double sleepSeconds)
{
    const QString path = m_dir.filePath(name);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    // For example, spctl with exit 3 and no delay appends "spctl <its arguments>" to the log, runs
    // sleep 0, then exits 3.
    script.write(QStringLiteral("#!/bin/sh\necho \"%1 $*\" >> '%2'\nsleep %3\nexit %4\n")
                         .arg(name, m_log)
                         .arg(sleepSeconds)
                         .arg(exitCode)
                         .toUtf8());
    script.close();
    // The owner execute bit is enough, since this test process runs the scripts.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList TestUpdateChannel::toolCalls() const
{
    QFile file(m_log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

ChannelReply TestUpdateChannel::call(const QString &method, const QVariant &arguments)
{
    return test::await(m_messenger->call(UpdateChannelHandler::channelName(), method, arguments));
}

UpdatePackageChecks TestUpdateChannel::diskImageChecks(int hdiutilExit, int spctlExit)
{
    UpdatePackageChecks checks;
    checks.kind = UpdatePackageChecks::Kind::DiskImage;
    checks.hdiutil = standIn(key("hdiutil"), hdiutilExit);
    checks.spctl = standIn(key("spctl"), spctlExit);
    // Captures this, so the flag and list are read and written when the handler opens, not when
    // the checks are built.
    checks.open = [this](const QString &path) {
        m_opened.append(path);
        return m_openSucceeds;
    };
    return checks;
}

// Each row is malformed differently; even the unknown method "eject" gets the path error, which
// shows the path is validated before the method is looked up.
void TestUpdateChannel::pathIsCheckedBeforeTheMethodName_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("arguments");
    QTest::newRow("no arguments") << key("verifyNativeSignature") << QVariant();
    QTest::newRow("no arguments, unknown method") << key("eject") << QVariant();
    QTest::newRow("a list") << key("launchInstaller") << QVariant(QVariantList{key("/tmp/a.dmg")});
    QTest::newRow("a map without path") << key("verifyNativeSignature")
                                        << QVariant(QVariantMap{{key("file"), key("/tmp/a.dmg")}});
    QTest::newRow("a number as path")
            << key("launchInstaller") << QVariant(QVariantMap{{key("path"), 7}});
    QTest::newRow("null path") << key("launchInstaller")
                               << QVariant(QVariantMap{{key("path"), QVariant()}});
}

void TestUpdateChannel::pathIsCheckedBeforeTheMethodName()
{
    QFETCH(QString, method);
    QFETCH(QVariant, arguments);
    m_handler = std::make_unique<UpdateChannelHandler>(m_messenger.get(), diskImageChecks(0, 0));
    const ChannelReply reply = call(method, arguments);
    QCOMPARE(reply.kind, ChannelReply::Kind::Error);
    QCOMPARE(reply.errorCode, key("invalid_update_path"));
    QCOMPARE(reply.errorMessage, QStringLiteral("Güncelleme yolu geçersiz."));
    // A rejected path must not reach any tool.
    QVERIFY(toolCalls().isEmpty());

    // With a proper path an unknown method is simply not implemented.
    QCOMPARE(call(key("eject"), pathArgument(m_dir.filePath(key("a.dmg")))).kind,
             ChannelReply::Kind::NotImplemented);
}

void TestUpdateChannel::diskImageChecks_data()
{
    QTest::addColumn<QString>("file"); // created as a file, "dir:" a directory, "" nothing
    QTest::addColumn<int>("hdiutilExit");
    QTest::addColumn<int>("spctlExit");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<int>("toolsRun");
    // hdiutil runs first and spctl only after it passes, which gives the counts 1 and 2.
    // Directories, missing files and other extensions are refused before any tool runs. The
    // extension match ignores case.
    QTest::newRow("accepted image") << key("Orvane.dmg") << 0 << 0 << true << 2;
    QTest::newRow("capital extension") << key("ORVANE.DMG") << 0 << 0 << true << 2;
    QTest::newRow("broken image fails at the first tool")
            << key("Orvane.dmg") << 1 << 0 << false << 1;
    QTest::newRow("unsigned image fails at the second")
            << key("Orvane.dmg") << 0 << 3 << false << 2;
    QTest::newRow("a directory with the extension")
            << key("dir:Folder.dmg") << 0 << 0 << false << 0;
    QTest::newRow("no such file") << QString() << 0 << 0 << false << 0;
    QTest::newRow("another extension") << key("Orvane.deb") << 0 << 0 << false << 0;
}

void TestUpdateChannel::diskImageChecks()
{
    QFETCH(QString, file);
    QFETCH(int, hdiutilExit);
    QFETCH(int, spctlExit);
    QFETCH(bool, passes);
    QFETCH(int, toolsRun);
    // Stays missing for the empty row; the other rows replace it.
    QString path = m_dir.filePath(key("missing.dmg"));
    if (file.startsWith(QLatin1String("dir:"))) {
        path = m_dir.filePath(file.mid(4));
        QDir().mkpath(path);
    } else if (!file.isEmpty()) {
        path = m_dir.filePath(file);
        QFile image(path);
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write("image");
    }
    m_handler = std::make_unique<UpdateChannelHandler>(m_messenger.get(),
                                                       diskImageChecks(hdiutilExit, spctlExit));

    const ChannelReply reply = call(key("verifyNativeSignature"), pathArgument(path));
    // A failed check is still a Value reply carrying false, not an Error.
    QCOMPARE(reply.kind, ChannelReply::Kind::Value);
    QCOMPARE(reply.value, QVariant(passes));
    const QStringList calls = toolCalls();
    QCOMPARE(calls.size(), toolsRun);
    if (toolsRun >= 1)
        QCOMPARE(calls.at(0), QStringLiteral("hdiutil verify ") + path);
    if (toolsRun == 2)
        QCOMPARE(calls.at(1),
                 QStringLiteral("spctl --assess --type open --context context:primary-signature ")
                         + path);
    // Verification never opens the image, whatever the result.
    QVERIFY(m_opened.isEmpty());
}

void TestUpdateChannel::debianPackageChecks_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("passes");
    // Only a matching name and version, with a version supplied, pass; the extension is matched
    // regardless of case.
    QTest::newRow("this program in the named version") << key("good") << key("2.0.0") << true;
    QTest::newRow("capital extension") << key("GOOD") << key("2.0.0") << true;
    QTest::newRow("another version") << key("otherVersion") << key("2.0.0") << false;
    QTest::newRow("another package") << key("otherName") << key("2.0.0") << false;
    QTest::newRow("no version to compare") << key("good") << QString() << false;
    QTest::newRow("not an archive") << key("garbage") << key("2.0.0") << false;
}

void TestUpdateChannel::debianPackageChecks()
{
    QFETCH(QString, package);
    QFETCH(QString, version);
    QFETCH(bool, passes);
    QString path = package == QLatin1String("otherVersion") ? m_otherVersionPackage
                   : package == QLatin1String("otherName")  ? m_otherNamePackage
                                                            : m_goodPackage;
    // The good archive is copied to an upper-case name; any earlier copy is removed first, because
    // QFile::copy does not overwrite.
    if (package == QLatin1String("GOOD")) {
        path = m_dir.filePath(key("UPPER.DEB"));
        QFile::remove(path);
        QVERIFY(QFile::copy(m_goodPackage, path));
    } else if (package == QLatin1String("garbage")) {
        path = m_dir.filePath(key("garbage.deb"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 4096 bytes of text with a .deb name, so only the archive check can reject it.
        file.write(QByteArray(4096, 'g'));
    }
    // Only the kind is set here; these rows run against the real archives.
    UpdatePackageChecks checks;
    checks.kind = UpdatePackageChecks::Kind::DebianPackage;
    m_handler = std::make_unique<UpdateChannelHandler>(m_messenger.get(), checks);
    const ChannelReply reply = call(key("verifyNativeSignature"), pathArgument(path, version));
    QCOMPARE(reply.kind, ChannelReply::Kind::Value);
    QCOMPARE(reply.value, QVariant(passes));
}

void TestUpdateChannel::launchInstallerChecksAgainThenOpens_data()
{
    QTest::addColumn<int>("spctlExit");
    QTest::addColumn<bool>("openSucceeds");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("opens");
    // launchInstaller runs both tools again and opens only when they pass; a failed open answers
    // false even though one open was recorded.
    QTest::newRow("checked and opened") << 0 << true << true << 1;
    QTest::newRow("refused by the check, not opened") << 1 << true << false << 0;
    QTest::newRow("opening failed") << 0 << false << false << 1;
}

void TestUpdateChannel::launchInstallerChecksAgainThenOpens()
{
    QFETCH(int, spctlExit);
    QFETCH(bool, openSucceeds);
    QFETCH(bool, answer);
    QFETCH(int, opens);
    const QString path = m_dir.filePath(key("Orvane.dmg"));
    QFile image(path);
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.close();
    m_openSucceeds = openSucceeds;
    m_handler = std::make_unique<UpdateChannelHandler>(m_messenger.get(),
                                                       diskImageChecks(0, spctlExit));

    const ChannelReply reply = call(key("launchInstaller"), pathArgument(path));
    QCOMPARE(reply.value, QVariant(answer));
    QCOMPARE(m_opened.size(), opens);
    // Both tools run in every row, including the one where spctl refuses.
    QCOMPARE(toolCalls().size(), 2);
}

// hdiutil sleeps 0.6 s while a 50 ms timer runs, so about 12 ticks fit into the call. At least 5
// ticks (250 ms) are needed, which only happens if the event loop keeps running while the tool
// works.
void TestUpdateChannel::checksDoNotBlockTheEventLoop()
{
    UpdatePackageChecks checks = diskImageChecks(0, 0);
    // Overwrites the hdiutil script made by diskImageChecks, since both use the same path.
    checks.hdiutil = standIn(key("hdiutil"), 0, 0.6);
    m_handler = std::make_unique<UpdateChannelHandler>(m_messenger.get(), checks);
    const QString path = m_dir.filePath(key("Slow.dmg"));
    QFile image(path);
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.close();

    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
    timer.start(50);
    QCOMPARE(call(key("verifyNativeSignature"), pathArgument(path)).value, QVariant(true));
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
}

ORVANE_TEST_MAIN(TestUpdateChannel)
#include "tst_updatechannel.moc"
