// The rules of a candidate release, version order, and the signature check, without a cloud.
#include <update/artifactverifier.h>
#include <update/desktopupdatestatus.h>
#include <update/semanticversion.h>
#include <update/updatecandidate.h>

#include <testsupport.h>

#include <QFile>
#include <QTemporaryDir>

#include <sodium.h>

using namespace orvane;

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

const QString kKey = QString::fromLatin1(QByteArray(32, '\x11').toBase64());

QJsonObject validReply()
{
    return QJsonObject{
            {key("updateAvailable"), true},
            {key("signingPublicKey"), kKey},
            {key("release"),
             QJsonObject{{key("id"), 4},
                         {key("version"), key("2.0.0")},
                         {key("channel"), key("stable")},
                         {key("status"), key("published")},
                         {key("retiredAt"), QJsonValue::Null},
                         {key("releaseNotes"), key("notes")}}},
            {key("artifact"),
             QJsonObject{{key("id"), 9},
                         {key("releaseID"), 4},
                         {key("platform"), key("linux")},
                         {key("architecture"), key("x64")},
                         {key("sizeBytes"), 1000},
                         {key("sha256"), QString(64, QLatin1Char('a'))},
                         {key("manifestSignature"), key("c2ln")},
                         {key("downloadPath"), key("/api/desktop/updates/download?artifactID=9")},
                         {key("nativeSignatureConfirmed"), true}}}};
}

UpdateCandidateContext context()
{
    return {7, key("linux"), key("x64"), kKey, key("1.0.0"), key("/tmp/updates")};
}

// Sets "release.version" style members; an undefined value removes the member.
QJsonObject with(QJsonObject reply, const QString &path, const QJsonValue &value)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    if (parts.size() == 1) {
        if (value.isUndefined())
            reply.remove(path);
        else
            reply.insert(path, value);
        return reply;
    }
    QJsonObject inner = reply.value(parts.at(0)).toObject();
    if (value.isUndefined())
        inner.remove(parts.at(1));
    else
        inner.insert(parts.at(1), value);
    reply.insert(parts.at(0), inner);
    return reply;
}

} // namespace

class TestUpdateRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void candidateRules_data();
    void candidateRules();
    void validCandidateBecomesThePendingRecord();
    void versionOrder_data();
    void versionOrder();
    void signatureChecks_data();
    void signatureChecks();
    void digestOfAFile();
};

void TestUpdateRules::candidateRules_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message"); // empty: accepted

    const QString missing = QStringLiteral("Güncelleme bildirimi eksik.");
    const QString invalid = QStringLiteral("Güncelleme güvenlik bildirimi doğrulanamadı.");
    const QJsonValue absent = QJsonValue(QJsonValue::Undefined);
    QTest::newRow("no release") << key("release") << absent << missing;
    QTest::newRow("artifact not an object") << key("artifact") << QJsonValue(key("x")) << missing;
    QTest::newRow("size at the limit")
            << key("artifact.sizeBytes") << QJsonValue(2147483648.0) << QString();
    QTest::newRow("size above the limit")
            << key("artifact.sizeBytes") << QJsonValue(2147483649.0) << invalid;
    QTest::newRow("size zero") << key("artifact.sizeBytes") << QJsonValue(0) << invalid;
    QTest::newRow("release id as text") << key("release.id") << QJsonValue(key("4")) << QString();
    QTest::newRow("release id zero") << key("release.id") << QJsonValue(0) << invalid;
    QTest::newRow("artifact release id as text")
            << key("artifact.releaseID") << QJsonValue(key("4")) << invalid;
    QTest::newRow("artifact of another release")
            << key("artifact.releaseID") << QJsonValue(5) << invalid;
    QTest::newRow("pre-release version")
            << key("release.version") << QJsonValue(key("2.0.0-rc.1")) << QString();
    QTest::newRow("version with build metadata")
            << key("release.version") << QJsonValue(key("2.0.0+5")) << invalid;
    QTest::newRow("version with a v")
            << key("release.version") << QJsonValue(key("v2.0.0")) << invalid;
    QTest::newRow("same version") << key("release.version") << QJsonValue(key("1.0.0")) << invalid;
    QTest::newRow("older version")
            << key("release.version") << QJsonValue(key("0.9.12")) << invalid;
    QTest::newRow("pre-release of the running version")
            << key("release.version") << QJsonValue(key("1.0.0-rc.9")) << invalid;
    QTest::newRow("beta channel") << key("release.channel") << QJsonValue(key("beta")) << invalid;
    QTest::newRow("draft") << key("release.status") << QJsonValue(key("draft")) << invalid;
    QTest::newRow("retired") << key("release.retiredAt") << QJsonValue(key("2026-01-01T00:00:00Z"))
                             << invalid;
    QTest::newRow("retiredAt absent") << key("release.retiredAt") << absent << QString();
    QTest::newRow("other platform")
            << key("artifact.platform") << QJsonValue(key("macos")) << invalid;
    QTest::newRow("universal") << key("artifact.architecture") << QJsonValue(key("universal"))
                               << QString();
    QTest::newRow("other architecture")
            << key("artifact.architecture") << QJsonValue(key("arm64")) << invalid;
    QTest::newRow("native signature unconfirmed")
            << key("artifact.nativeSignatureConfirmed") << QJsonValue(key("true")) << invalid;
    QTest::newRow("upper-case digest")
            << key("artifact.sha256") << QJsonValue(QString(64, QLatin1Char('A'))) << invalid;
    QTest::newRow("no signature") << key("artifact.manifestSignature") << absent << invalid;
    QTest::newRow("other signing key")
            << key("signingPublicKey")
            << QJsonValue(QString::fromLatin1(QByteArray(32, 'x').toBase64())) << invalid;
    QTest::newRow("absolute download address")
            << key("artifact.downloadPath")
            << QJsonValue(key("https://cloud.orvane.ai/api/desktop/updates/download?artifactID=9"))
            << invalid;
    QTest::newRow("download path with a host")
            << key("artifact.downloadPath")
            << QJsonValue(key("//evil.example/api/desktop/updates/download?artifactID=9"))
            << invalid;
    QTest::newRow("download path with an extra parameter")
            << key("artifact.downloadPath")
            << QJsonValue(key("/api/desktop/updates/download?artifactID=9&x=1")) << invalid;
    QTest::newRow("download path of another artifact")
            << key("artifact.downloadPath")
            << QJsonValue(key("/api/desktop/updates/download?artifactID=8")) << invalid;
    QTest::newRow("another download path")
            << key("artifact.downloadPath")
            << QJsonValue(key("/api/desktop/updates/../files?artifactID=9")) << invalid;
}

void TestUpdateRules::candidateRules()
{
    QFETCH(QString, member);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    const QJsonObject reply = with(validReply(), member, value);
    try {
        validateUpdateCandidate(reply, context());
        QVERIFY2(message.isEmpty(), "accepted");
    } catch (const DesktopUpdateFailure &failure) {
        QCOMPARE(failure.code(), key("update_manifest_invalid"));
        QCOMPARE(failure.message(), message);
    }
}

void TestUpdateRules::validCandidateBecomesThePendingRecord()
{
    const PendingUpdate record = validateUpdateCandidate(
            with(validReply(), key("artifact.architecture"), key("universal")), context());
    QCOMPARE(record.nodeID, std::optional<qint64>(7));
    QCOMPARE(record.releaseID, 4);
    QCOMPARE(record.artifactID, 9);
    QCOMPARE(record.version, key("2.0.0"));
    QCOMPARE(record.channel, key("stable"));
    QCOMPARE(record.releaseNotes, key("notes"));
    QCOMPARE(record.platform, key("linux"));
    QCOMPARE(record.architecture, key("universal"));
    QCOMPARE(record.sizeBytes, 1000);
    QCOMPARE(record.filePath, key("/tmp/updates/artifact-9.part"));
    QCOMPARE(record.fromVersion, key("1.0.0"));
    QVERIFY(!record.verified && !record.installStarted);
    QCOMPARE(validateUpdateCandidate(with(validReply(), key("release.releaseNotes"), QJsonValue()),
                                     context())
                     .releaseNotes,
             QString());
}

void TestUpdateRules::versionOrder_data()
{
    QTest::addColumn<QString>("older");
    QTest::addColumn<QString>("newer");
    QTest::newRow("patch") << key("1.0.0") << key("1.0.1");
    QTest::newRow("numbers, not text") << key("1.9.0") << key("1.10.0");
    QTest::newRow("long numbers") << key("1.0.99999999999999999999")
                                  << key("1.0.100000000000000000000");
    QTest::newRow("pre-release before release") << key("2.0.0-rc.1") << key("2.0.0");
    QTest::newRow("numeric fields as numbers") << key("2.0.0-rc.2") << key("2.0.0-rc.10");
    QTest::newRow("digits before text") << key("2.0.0-1") << key("2.0.0-alpha");
    QTest::newRow("longer list of equal fields") << key("2.0.0-alpha") << key("2.0.0-alpha.1");
    QTest::newRow("text in ASCII order") << key("2.0.0-Beta") << key("2.0.0-alpha");
}

void TestUpdateRules::versionOrder()
{
    QFETCH(QString, older);
    QFETCH(QString, newer);
    const auto a = SemanticVersion::parse(older);
    const auto b = SemanticVersion::parse(newer);
    QVERIFY(a && b);
    QVERIFY(*a < *b);
    QVERIFY(*b > *a);
    QVERIFY(!(*a == *b));
    QVERIFY(*SemanticVersion::parse(key("01.2.3")) == *SemanticVersion::parse(key("1.2.3")));
}

void TestUpdateRules::signatureChecks_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("signed message") << QString() << QString() << QString();
    QTest::newRow("record names another key")
            << key("recordKey") << key("update_signing_key_mismatch")
            << QStringLiteral("Güncelleme imzalama anahtarı doğrulanamadı.");
    QTest::newRow("signature not Base64") << key("notBase64") << key("update_signature_invalid")
                                          << QStringLiteral("Güncelleme imzası geçersiz.");
    QTest::newRow("signature too short") << key("short") << key("update_signature_invalid")
                                         << QStringLiteral("Güncelleme imzası geçersiz.");
    QTest::newRow("another version signed") << key("version") << key("update_signature_invalid")
                                            << QStringLiteral("Güncelleme imzası doğrulanamadı.");
    QTest::newRow("another architecture signed")
            << key("architecture") << key("update_signature_invalid")
            << QStringLiteral("Güncelleme imzası doğrulanamadı.");
}

void TestUpdateRules::signatureChecks()
{
    QFETCH(QString, change);
    QFETCH(QString, code);
    QFETCH(QString, message);
    QVERIFY(sodium_init() >= 0);
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(publicKey, secretKey);
    const QString keyText = QString::fromLatin1(
            QByteArray(reinterpret_cast<char *>(publicKey), sizeof publicKey).toBase64());

    PendingUpdate record;
    record.releaseID = 12;
    record.version = key("3.1.4-beta.2");
    record.channel = key("stable");
    record.platform = key("linux");
    record.architecture = key("x64");
    record.sizeBytes = 123456;
    record.sha256 = QString(64, QLatin1Char('0'));
    record.signingPublicKey = keyText;
    const QByteArray messageBytes = ArtifactVerifier::signedMessage(record);
    QCOMPARE(messageBytes,
             QByteArray("orvane-desktop-update-v1\n12\n3.1.4-beta.2\nstable\nlinux\nx64\n123456\n"
                        "0000000000000000000000000000000000000000000000000000000000000000"));
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature,
                         nullptr,
                         reinterpret_cast<const unsigned char *>(messageBytes.constData()),
                         quint64(messageBytes.size()),
                         secretKey);
    record.manifestSignature = QString::fromLatin1(
            QByteArray(reinterpret_cast<char *>(signature), sizeof signature).toBase64());

    if (change == QLatin1String("recordKey"))
        record.signingPublicKey = kKey;
    else if (change == QLatin1String("notBase64"))
        record.manifestSignature = key("!!!!");
    else if (change == QLatin1String("short"))
        record.manifestSignature = QString::fromLatin1(QByteArray(63, 's').toBase64());
    else if (change == QLatin1String("version"))
        record.version = key("3.1.4");
    else if (change == QLatin1String("architecture"))
        record.architecture = key("universal");

    const ArtifactVerifier verifier(keyText);
    try {
        verifier.verifySignature(record);
        QVERIFY2(code.isEmpty(), "accepted");
    } catch (const DesktopUpdateFailure &failure) {
        QCOMPARE(failure.code(), code);
        QCOMPARE(failure.message(), message);
    }
}

void TestUpdateRules::digestOfAFile()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(key("f")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("abc");
    file.close();
    QCOMPARE(ArtifactVerifier::sha256OfFile(file.fileName()),
             std::optional<QString>(
                     key("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")));
    QCOMPARE(ArtifactVerifier::sha256OfFile(dir.filePath(key("missing"))), std::nullopt);
}

ORVANE_TEST_MAIN(TestUpdateRules)
#include "tst_updaterules.moc"
