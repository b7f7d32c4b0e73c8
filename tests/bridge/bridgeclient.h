#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace orvane::test {

// Runs the tool bridge executable the way the agent does (arguments only, a reduced
// environment) and speaks newline-delimited JSON-RPC with it.
class BridgeClient final : public QObject
{
    Q_OBJECT

public:
    static QString executablePath();

    explicit BridgeClient(QObject *parent = nullptr);
    ~BridgeClient() override;

    // Against a loopback server on `port`: the token goes into a file of the client's own.
    bool start(quint16 port, const QString &token);
    // With the given arguments (a tool server's bridgeArguments()).
    bool start(const QStringList &arguments);
    void sendLine(const QByteArray &line);
    void send(const QJsonObject &message);
    void closeInput();

    // Sends a request and waits for the answer with its id.
    std::optional<QJsonObject> request(const QString &method, const QJsonObject &params = {});
    std::optional<QJsonObject> callTool(const QString &name, const QJsonObject &arguments);
    std::optional<QJsonObject> waitForResponse(const QJsonValue &id, int timeoutMs = 10000);
    // Every message received so far, in order.
    const QList<QJsonObject> &received() const { return m_received; }
    // The same as the lines the bridge wrote, for what Qt's JSON types cannot tell apart (1.0, 1).
    const QList<QByteArray> &receivedLines() const { return m_lines; }
    qint64 nextId() { return ++m_lastId; }

    bool waitForExit(int timeoutMs = 10000);
    QProcess &process() { return m_process; }
    QByteArray standardError() const { return m_stderr; }

private:
    void readOutput();

    QTemporaryDir m_tokenDirectory;
    QProcess m_process;
    QByteArray m_pending;
    QByteArray m_stderr;
    QList<QJsonObject> m_received;
    QList<QByteArray> m_lines;
    qint64 m_lastId = 0;
};

} // namespace orvane::test
