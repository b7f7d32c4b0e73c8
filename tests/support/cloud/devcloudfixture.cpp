/*
 * Drives a local orvane-devcloud server process for tests. start launches the executable with a
 * seed file and a port file in the fixture's temporary directory, then waits for the server to
 * write its port there. stop kills the process. call sends one JSON request over the fixture's
 * network manager and waits for the reply. The admin helpers all go through admin, which calls
 * routes under /__admin/, checks the success envelope and returns its data object, so each of them
 * needs a started server.
 */
#include "devcloudfixture.h"

#include "testsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QUrl>

#include <stdexcept>

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// Wraps an ASCII literal as a QString key for JSON lookups.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

QString DevCloudFixture::defaultSeed()
{
    return sourcePath(QStringLiteral("tests/support/cloud/test-seed.json"));
}

DevCloudFixture::DevCloudFixture(QString seedPath)
    : m_seedPath(std::move(seedPath))
{}

DevCloudFixture::~DevCloudFixture()
{
    stop();
}

bool DevCloudFixture::start()
{
    // Stopping first makes a second start replace the running server rather than leave it running
    // beside the new one.
    stop();
    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    // A port file left by an earlier run would end the wait at once with a stale port.
    QFile::remove(portFile);
    m_process = std::make_unique<QProcess>();
    // The server's request log shows up in the test output next to the failure it explains.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(binaryPath(QStringLiteral("bin/orvane-devcloud")),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--port-file"), portFile,
                      QStringLiteral("--seed"), m_seedPath});
    // The wait ends when the server has written its port or has exited, whichever comes first, and
    // gives up after 10 s.
    const bool ready = waitUntil(
            [&] {
                return QFile(portFile).size() > 0 || m_process->state() == QProcess::NotRunning;
            },
            10s);
    QFile file(portFile);
    if (!ready || !file.open(QIODevice::ReadOnly)) {
        qWarning("orvane-devcloud did not start");
        stop();
        return false;
    }
    // The file holds the port as text, e.g. 41234 and a newline gives 41234; an empty or
    // non-numeric file gives 0, and start then returns false.
    m_port = quint16(file.readAll().trimmed().toUInt());
    return m_port != 0;
}

void DevCloudFixture::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        // kill, not terminate, so the server disappears without closing its connections; it waits
        // up to 5 s to reap the process.
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    // Port 0 marks the fixture as stopped; baseUrl still builds URLs with it.
    m_port = 0;
}

QString DevCloudFixture::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QJsonObject DevCloudFixture::call(const QByteArray &method, const QString &path, const QJsonObject &body,
                                  const QString &bearer)
{
    QNetworkRequest request(QUrl(baseUrl() + path));
    request.setRawHeader("Content-Type", "application/json");
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    // GET carries no body; every other verb sends body as compact JSON, which is an empty object
    // when none is given.
    const QByteArray payload = method == "GET" ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, payload);
    const bool finished = waitUntil([reply] { return reply->isFinished(); }, 15s);
    // deleteLater frees the reply only once the event loop runs again, so the reply is still
    // readable below.
    reply->deleteLater();
    if (!finished) {
        reply->abort();
        throw std::runtime_error("devcloud call timed out: " + path.toStdString());
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    // The status is 0 when no HTTP response came back; the body is null unless the reply parsed as
    // a JSON object.
    return QJsonObject{{key("status"), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()},
                       {key("body"), document.isObject() ? QJsonValue(document.object()) : QJsonValue()}};
}

QJsonObject DevCloudFixture::admin(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    const QJsonObject result = call(method, QStringLiteral("/__admin/") + path, body);
    const QJsonObject envelope = result.value(key("body")).toObject();
    // Both checks are needed: an HTTP 200 with success false, or any other status, counts as a
    // failure.
    if (result.value(key("status")).toInt() != 200 || !envelope.value(key("success")).toBool())
        throw std::runtime_error("devcloud admin " + path.toStdString() + " failed: "
                                 + QJsonDocument(envelope).toJson(QJsonDocument::Compact).toStdString());
    // Routes without a data object yield an empty object.
    return envelope.value(key("data")).toObject();
}

void DevCloudFixture::injectFault(const QJsonObject &fault)
{
    admin("POST", QStringLiteral("faults"), fault);
}

void DevCloudFixture::clearFaults()
{
    admin("POST", QStringLiteral("faults/clear"));
}

int DevCloudFixture::requestCount(const QString &path)
{
    // The path is percent-encoded so its slashes, ? and & stay inside the query value, e.g. /a?b
    // becomes %2Fa%3Fb.
    return admin("GET", QStringLiteral("requests?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)))
            .value(key("count"))
            .toInt();
}

QJsonArray DevCloudFixture::requests(const QString &path)
{
    return admin("GET", QStringLiteral("requests?path=") + QString::fromLatin1(QUrl::toPercentEncoding(path)))
            .value(key("requests"))
            .toArray();
}

void DevCloudFixture::resetRequests()
{
    admin("POST", QStringLiteral("requests/reset"));
}

int DevCloudFixture::expireAccessTokens(const QString &email)
{
    // Returns the number the server reports under expired.
    return admin("POST", QStringLiteral("tokens/expire"), {{key("email"), email}}).value(key("expired")).toInt();
}

QJsonObject DevCloudFixture::decideApproval(const QString &decision)
{
    return admin("POST", QStringLiteral("approvals/decide"), {{key("decision"), decision}});
}

void DevCloudFixture::configure(const QJsonObject &settings)
{
    admin("POST", QStringLiteral("config"), settings);
}

QString DevCloudFixture::currentTotp(const QString &email)
{
    return admin("GET", QStringLiteral("totp?email=") + QString::fromLatin1(QUrl::toPercentEncoding(email)))
            .value(key("code"))
            .toString();
}

} // namespace orvane::test
