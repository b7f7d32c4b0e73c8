#pragma once

#include <update/desktopupdateplatform.h>
#include <update/desktopupdatetriggers.h>

#include <devcloudfixture.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace orvane::test {

// The stand-in's update admin routes.
class UpdateCloudAdmin
{
public:
    explicit UpdateCloudAdmin(DevCloudFixture &cloud)
        : m_cloud(cloud)
    {}

    // {release, artifact, signingPublicKey} as the check reply will show them.
    QJsonObject publish(const QJsonObject &request);
    void retire(qint64 releaseID);
    void offer(std::optional<qint64> releaseID);
    void corrupt(const QJsonObject &corruption);
    void configure(const QJsonObject &settings);
    // The reports the cloud accepted, in order.
    QJsonArray reports();
    QStringList reportStates();

private:
    QJsonObject admin(const QString &path,
                      const QJsonObject &body,
                      const QByteArray &method = "POST");
    DevCloudFixture &m_cloud;
};

// Builds a Debian package named `name` in `version` whose payload is `payloadBytes` random
// bytes; returns its path. Uncompressed, so building a large one is quick.
QString makeDebianPackage(const QString &directory,
                          const QString &version,
                          qint64 payloadBytes,
                          const QString &name = QStringLiteral("orvane-ai"));

// A fresh Ed25519 private key (PEM) for a signer the program must not trust.
QString makeForeignSigningKey(const QString &directory);

// The node id and the presence and wake signals the mirror would provide.
class TestUpdateTriggers final : public DesktopUpdateTriggers
{
    Q_OBJECT
public:
    std::optional<qint64> node = 7;
    std::optional<qint64> currentNodeID() const override { return node; }
    void presence() { Q_EMIT presenceChanged(); }
    void wake()
    {
        Q_EMIT updateWake(
                QJsonObject{{QStringLiteral("deliveryMode"), QStringLiteral("reference")}});
    }
};

// Passes calls on to the real platform and counts them.
class CountingPlatform final : public DesktopUpdatePlatform
{
public:
    explicit CountingPlatform(DesktopUpdatePlatform *inner)
        : m_inner(inner)
    {}
    QCoro::Task<bool> verifyNativeSignature(QString path, QString version) override
    {
        ++nativeChecks;
        return m_inner->verifyNativeSignature(std::move(path), std::move(version));
    }
    QCoro::Task<bool> launchInstaller(QString path, QString version) override
    {
        ++launches;
        return m_inner->launchInstaller(std::move(path), std::move(version));
    }
    int nativeChecks = 0;
    int launches = 0;

private:
    DesktopUpdatePlatform *m_inner;
};

} // namespace orvane::test
