#include "updateservicefixture.h"

#include <cloud/sessionrepository.h>
#include <core/channels.h>
#include <core/json.h>
#include <update/updatecloud.h>
#include <updatechannel.h>

#include <signedincloud.h>
#include <testsupport.h>

#include <QFile>

namespace orvane::test {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

UpdateServiceFixture::UpdateServiceFixture() = default;

UpdateServiceFixture::~UpdateServiceFixture()
{
    m_channelPlatform.reset();
    m_host.reset();
    m_messenger.reset();
    m_updateCloud.reset();
    m_admin.reset();
    m_account.reset();
}

bool UpdateServiceFixture::start()
{
    m_account = std::make_unique<SignedInCloud>();
    if (!m_account->start())
        return false;
    m_admin = std::make_unique<UpdateCloudAdmin>(m_account->cloud());
    m_updateCloud = std::make_unique<SessionUpdateCloud>(&m_account->session());

    m_messenger = std::make_unique<ChannelMessenger>();
    UpdatePackageChecks checks;
    checks.kind = UpdatePackageChecks::Kind::DebianPackage;
    checks.open = [this](const QString &path) {
        opened.append(path);
        return openSucceeds;
    };
    m_host = std::make_unique<UpdateChannelHandler>(m_messenger.get(), checks);
    m_channelPlatform = std::make_unique<MethodChannelDesktopUpdatePlatform>(m_messenger.get());
    platform = std::make_unique<CountingPlatform>(m_channelPlatform.get());
    return true;
}

DevCloudFixture &UpdateServiceFixture::cloud()
{
    return m_account->cloud();
}

SessionRepository *UpdateServiceFixture::session() const
{
    return &m_account->session();
}

std::unique_ptr<DesktopUpdateService> UpdateServiceFixture::service(const QString &currentVersion,
                                                                    bool replayed)
{
    DesktopUpdateService::Options options;
    options.updatesDirectory = updatesDirectory();
    options.currentVersion = currentVersion;
    options.platform = QStringLiteral("linux");
    options.clock = [this] { return now; };
    options.quitApplication = [this] { ++quits; };
    options.firstCheckDelay = firstCheckDelay;
    auto service = std::make_unique<DesktopUpdateService>(
            m_updateCloud.get(), &triggers, platform.get(), options);
    const std::optional<qint64> node = triggers.node;
    triggers.node.reset();
    await(service->initialize());
    triggers.node = node;
    if (replayed)
        waitUntil([&] { return !service->replaying(); }, std::chrono::seconds(20));
    return service;
}

QJsonObject UpdateServiceFixture::publish(const QString &version,
                                          const QJsonObject &extra,
                                          const QString &packageVersion,
                                          qint64 payloadBytes)
{
    QJsonObject request = extra;
    lastPackage = makeDebianPackage(
            workDirectory(), packageVersion.isEmpty() ? version : packageVersion, payloadBytes);
    request.insert(key("file"), lastPackage);
    request.insert(key("version"), version);
    if (!request.contains(key("architecture")))
        request.insert(key("architecture"), DesktopUpdateService::runningArchitecture());
    if (!request.contains(key("releaseNotes")))
        request.insert(key("releaseNotes"), QStringLiteral("Daha hızlı eşitleme ve düzeltmeler."));
    return m_admin->publish(request);
}

QString UpdateServiceFixture::statePath() const
{
    return updatesDirectory() + QStringLiteral("/desktop-update-state.json");
}

QJsonObject UpdateServiceFixture::stateFile() const
{
    QFile file(statePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return json::parseObject(file.readAll()).value_or(QJsonObject());
}

QString UpdateServiceFixture::lastDownloadRange(int fromEnd)
{
    const QJsonArray requests = m_account->cloud().requests(
            QStringLiteral("/api/desktop/updates/download"));
    if (requests.size() < fromEnd)
        return QStringLiteral("<no request>");
    const QJsonArray headers
            = requests.at(requests.size() - fromEnd).toObject().value(key("headers")).toArray();
    for (const QJsonValue &header : headers) {
        if (header.toArray().at(0).toString().compare(QLatin1String("range"), Qt::CaseInsensitive)
            == 0)
            return header.toArray().at(1).toString();
    }
    return {};
}

} // namespace orvane::test
