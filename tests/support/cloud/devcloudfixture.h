#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace orvane::test {

// Runs the real orvane-devcloud executable on 127.0.0.1 with a free port and a seed file, and
// steers it through its admin routes. The process ends with the fixture. Admin helpers run the
// event loop until the answer arrives and throw std::runtime_error on any failure, which
// QtTest reports as a failure of the running test function.
class DevCloudFixture final
{
public:
    // The seed shared by the cloud tests: plain@test.local, second@test.local (TOTP secret of
    // RFC 6238's test vectors, recovery codes), blocked@test.local (a blocking security step).
    static QString defaultSeed();

    explicit DevCloudFixture(QString seedPath = defaultSeed());
    ~DevCloudFixture();
    DevCloudFixture(const DevCloudFixture &) = delete;
    DevCloudFixture &operator=(const DevCloudFixture &) = delete;

    // Starts the server and waits for its port; false (with a warning) when it did not come up.
    bool start();
    // Ends the server, as if the network went away.
    void stop();

    quint16 port() const { return m_port; }
    QString baseUrl() const;

    // Admin routes
    void injectFault(const QJsonObject &fault);
    void clearFaults();
    int requestCount(const QString &path);
    // The last requests to `path` as recorded: {method, path, query: [[k, v]], headers: [[k, v]], body}.
    QJsonArray requests(const QString &path);
    void resetRequests();
    int expireAccessTokens(const QString &email);
    QJsonObject decideApproval(const QString &decision);
    void configure(const QJsonObject &settings);
    QString currentTotp(const QString &email);

    // One call to the service with a plain client; returns {status, body (object or null)}.
    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {},
                     const QString &bearer = {});

private:
    QJsonObject admin(const QByteArray &method, const QString &path, const QJsonObject &body = {});

    QString m_seedPath;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
};

} // namespace orvane::test
