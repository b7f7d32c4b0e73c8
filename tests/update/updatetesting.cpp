#include "updatetesting.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QUrl>

#include <stdexcept>

namespace orvane::test {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        throw std::runtime_error(
                QString(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString()
                + " failed");
}

} // namespace

QJsonObject UpdateCloudAdmin::admin(const QString &path,
                                    const QJsonObject &body,
                                    const QByteArray &method)
{
    const QJsonObject result = m_cloud.call(
            method, QStringLiteral("/__admin/updates/") + path, body);
    const QJsonObject envelope = result.value(key("body")).toObject();
    if (result.value(key("status")).toInt() != 200 || !envelope.value(key("success")).toBool())
        throw std::runtime_error(
                "devcloud admin updates/" + path.toStdString() + " failed: "
                + QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString());
    return envelope.value(key("data")).toObject();
}

QJsonObject UpdateCloudAdmin::publish(const QJsonObject &request)
{
    return admin(QStringLiteral("publish"), request);
}

void UpdateCloudAdmin::retire(qint64 releaseID)
{
    admin(QStringLiteral("retire"), {{key("releaseID"), releaseID}});
}

void UpdateCloudAdmin::offer(std::optional<qint64> releaseID)
{
    admin(QStringLiteral("offer"),
          {{key("releaseID"), releaseID ? QJsonValue(*releaseID) : QJsonValue()}});
}

void UpdateCloudAdmin::corrupt(const QJsonObject &corruption)
{
    admin(QStringLiteral("corrupt"), corruption);
}

void UpdateCloudAdmin::configure(const QJsonObject &settings)
{
    admin(QStringLiteral("config"), settings);
}

QJsonArray UpdateCloudAdmin::reports()
{
    return admin(QStringLiteral("reports"), {}, "GET").value(key("reports")).toArray();
}

QStringList UpdateCloudAdmin::reportStates()
{
    QStringList states;
    for (const QJsonValue &report : reports())
        states.append(report.toObject().value(key("state")).toString());
    return states;
}

QString makeDebianPackage(const QString &directory,
                          const QString &version,
                          qint64 payloadBytes,
                          const QString &name)
{
    const QString root = directory + QStringLiteral("/pkg-") + version + QLatin1Char('-')
                         + QString::number(QRandomGenerator::global()->generate());
    QDir().mkpath(root + QStringLiteral("/DEBIAN"));
    QDir().mkpath(root + QStringLiteral("/usr/share/orvane-ai"));
    QFile control(root + QStringLiteral("/DEBIAN/control"));
    if (!control.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write a package control file");
    control.write(QStringLiteral("Package: %1\nVersion: %2\nArchitecture: all\nMaintainer: Test "
                                 "<test@orvane.local>\n"
                                 "Description: test package\n")
                          .arg(name, version)
                          .toUtf8());
    control.close();
    QFile payload(root + QStringLiteral("/usr/share/orvane-ai/payload"));
    if (!payload.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write a package payload");
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 left = payloadBytes; left > 0; left -= block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                              block.size() / 4);
        payload.write(block.constData(), std::min<qint64>(left, block.size()));
    }
    payload.close();
    const QString package = root + QStringLiteral(".deb");
    run(QStringLiteral("dpkg-deb"),
        {QStringLiteral("-Znone"),
         QStringLiteral("--root-owner-group"),
         QStringLiteral("--build"),
         root,
         package});
    QDir(root).removeRecursively();
    return package;
}

QString makeForeignSigningKey(const QString &directory)
{
    // PKCS#8 of an Ed25519 key is a fixed prefix and the 32-byte seed.
    QByteArray seed(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(seed.data()), 8);
    const QByteArray der = QByteArray::fromHex("302e020100300506032b657004220420") + seed;
    const QString path = directory + QStringLiteral("/foreign-signing.pem");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write a signing key");
    file.write("-----BEGIN PRIVATE KEY-----\n" + der.toBase64() + "\n-----END PRIVATE KEY-----\n");
    return path;
}

} // namespace orvane::test
