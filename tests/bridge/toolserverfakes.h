/*
 * Gives the tool server's tests local-socket client helpers and fakes for what the server calls.
 * exchange and OpenRequest write raw bytes on one connection and gather what comes back. ask and
 * requestLine build a compact one-line request with a token field. RecordingBackend implements
 * both backend interfaces: it logs each call as a text entry, then may wait on a gate promise and
 * run a failure callback. ApprovalRecorder answers approval prompts at once with a set answer, and
 * PendingApproval waits for one the test gives later.
 */
#pragma once

// What the tool server's tests share: the connection helpers, a backend that records the
// server's calls, and the user's side of an approval.

#include <testsupport.h>

#include <core/async.h>
#include <mirror/mirrortoolserver.h>
#include <mirror/toolserverbackends.h>

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvane::test {

// Text that is not valid JSON, or not an object, yields an empty object.
inline QJsonObject parseObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

struct Exchange
{
    QByteArray received; // everything the server wrote
    // Set only from the disconnected signal, so it stays false when a call gives up or the test
    // itself closes first.
    bool closedByServer = false;
};

// Writes `bytes` on one connection and collects what comes back until the server closes.
inline Exchange exchange(const QString &server, const QByteArray &bytes, bool closeAfterWrite = false)
{
    QLocalSocket socket;
    Exchange result;
    // Both lambdas capture locals by reference. socket is destroyed on return, which drops these
    // connections before result goes away.
    QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [&] { result.received.append(socket.readAll()); });
    QObject::connect(&socket, &QLocalSocket::disconnected, &socket, [&] { result.closedByServer = true; });
    socket.connectToServer(server);
    // If the connection is not up within 5 s, an empty Exchange comes back with closedByServer
    // false.
    if (!waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, std::chrono::seconds(5)))
        return result;
    socket.write(bytes);
    // With closeAfterWrite the client hangs up itself, which tests what the server does with a
    // peer that leaves mid-request. The server's own close is not waited for.
    if (closeAfterWrite) {
        socket.disconnectFromServer();
        waitUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, std::chrono::seconds(5));
        spin(std::chrono::milliseconds(100)); // let the server see the end
        return result;
    }
    // On timeout, whatever arrived so far is returned and closedByServer stays false, so callers
    // can tell a hang from a close.
    waitUntil([&] { return result.closedByServer; }, std::chrono::seconds(10));
    return result;
}

// One request line with the given token; the parsed reply (empty when none came).
inline QJsonObject ask(const QString &server, QJsonObject request, const QString &token)
{
    // The request is taken by value, so the inserted token replaces any token field without
    // touching the caller's object.
    request.insert(QStringLiteral("token"), token);
    // The newline ends the request line. The whole received buffer is parsed as one reply, so no
    // reply, or one that is not a single object, comes back empty.
    const Exchange result = exchange(server, QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    return QJsonDocument::fromJson(result.received).object();
}

inline QJsonObject okReply(const QJsonValue &result)
{
    return {{QStringLiteral("ok"), true}, {QStringLiteral("result"), result}};
}

inline QJsonObject errorReply(const QString &message)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), message}};
}

// Stands in for the account's sync service and browser workspace (not built yet): records what
// the server asked for, answers with fixed values, and fails or holds on request.
class RecordingBackend final : public MirrorToolBackend, public BrowserToolBackend
{
public:
    // Each entry is appended before the gate wait, so a test can see an operation that is still
    // held.
    QStringList calls;
    // The callback is never cleared here. While it is set, every later operation runs it after the
    // gate, and if it does not throw the operation still returns its fixed value.
    std::function<void()> failure; // thrown by the next operation when set
    // While set, every operation awaits this promise after logging itself, so tests can hold calls
    // in flight.
    std::optional<Promise<void>> gate; // operations wait for it when set

    std::optional<QJsonObject> lastAuthorization;
    bool lastExplicitIntent = false;
    CapabilityApproval lastApproval;
    // Returned by workspaceGeneration; tests change it directly.
    quint64 generation = 0;

    quint64 workspaceGeneration() const override { return generation; }
    QCoro::Task<MirrorQueryResult> queryReadOnly(QString sql) override
    {
        co_await enter(QStringLiteral("query:") + sql);
        MirrorQueryResult result;
        result.workspaceID = 7;
        result.freshness = QStringLiteral("synced");
        result.columns = {QStringLiteral("n")};
        result.rows = {QCborArray{1}};
        co_return result;
    }
    QCoro::Task<QCborArray> availableCapabilities() override
    {
        co_await enter(QStringLiteral("capabilities"));
        co_return QCborArray{
                QCborMap{{QStringLiteral("capabilityID"), QStringLiteral("appointment.create")}}};
    }
    QCoro::Task<QJsonArray> memories() override
    {
        co_await enter(QStringLiteral("memories"));
        co_return QJsonArray{};
    }
    QCoro::Task<QJsonObject> workspacePolicy() override
    {
        co_await enter(QStringLiteral("workspace_policy"));
        co_return QJsonObject{{QStringLiteral("remoteJobsEnabled"), true}};
    }
    QCoro::Task<QJsonArray> socialAutomations() override
    {
        co_await enter(QStringLiteral("automations"));
        co_return QJsonArray{};
    }
    QCoro::Task<QJsonObject> saveSocialAutomation(QJsonObject automation) override
    {
        co_await enter(QStringLiteral("automation_save:") + QString::fromUtf8(QJsonDocument(automation).toJson(QJsonDocument::Compact)));
        co_return QJsonObject{{QStringLiteral("saved"), true}};
    }
    QCoro::Task<QJsonObject> stopSocialAutomation(qint64 automationID, qint64 expectedVersion) override
    {
        co_await enter(QStringLiteral("automation_stop:%1:%2").arg(automationID).arg(expectedVersion));
        co_return QJsonObject{{QStringLiteral("stopped"), true}};
    }
    QCoro::Task<QJsonObject> executeCapability(std::optional<QJsonObject> authorization, QString capabilityID,
                                               CapabilityApproval approval, bool explicitIntent,
                                               QJsonObject input) override
    {
        // These are stored before enter, so they are visible even when the call is held at the
        // gate or failure throws.
        lastAuthorization = authorization;
        lastExplicitIntent = explicitIntent;
        lastApproval = approval;
        co_await enter(QStringLiteral("execute:") + capabilityID + u':'
                       + QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact)));
        co_return QJsonObject{{QStringLiteral("status"), QStringLiteral("completed")}};
    }
    QCoro::Task<QCborMap> execute(QString tool, QJsonObject arguments) override
    {
        co_await enter(QStringLiteral("browser:") + tool + u':'
                       + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)));
        co_return QCborMap{{QStringLiteral("page"), QCborMap{}}};
    }

private:
    // The order is fixed: record the call, then wait on the gate, then run failure.
    QCoro::Task<void> enter(QString call)
    {
        calls.append(call);
        if (gate)
            co_await *gate;
        if (failure)
            failure();
    }
};

// The user's side of an approval dialog.
class ApprovalRecorder final
{
public:
    bool answer = false;
    QStringList titles;
    QStringList details;

    // Completes at once with the current answer. titles and details grow together, one entry per
    // prompt at the same index.
    QCoro::Task<bool> ask(QString title, QString detail)
    {
        titles.append(title);
        details.append(detail);
        co_return answer;
    }

    CapabilityApproval callback()
    {
        // The lambda captures this, so the recorder must outlive every callback it hands out.
        return [this](QString title, QString detail) { return ask(std::move(title), std::move(detail)); };
    }
};

// A user who takes time to decide: the answer comes when the test gives it.
class PendingApproval final
{
public:
    Promise<bool> answer;
    int asked = 0;

    QCoro::Task<bool> ask(QString, QString)
    {
        // Counted before the wait, so a test can see the prompt is open while the answer is still
        // pending.
        ++asked;
        const Promise<bool> decision = answer;
        co_return co_await decision;
    }

    CapabilityApproval callback()
    {
        // Captures this, like ApprovalRecorder, so the object must outlive the callback.
        return [this](QString title, QString detail) {
            return ask(std::move(title), std::move(detail));
        };
    }
};

// One connection whose reply is collected while the test goes on.
class OpenRequest final
{
public:
    // Connects and writes straight away without waiting for the connected state; the reply builds
    // up in reply as readyRead fires.
    OpenRequest(const QString &server, const QByteArray &bytes)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, &socket, [this] {
            reply.append(socket.readAll());
        });
        socket.connectToServer(server);
        socket.write(bytes);
    }
    bool waitForReply()
    {
        // A reply counts as complete once it ends with a newline. Gives false if none does within
        // 10 s.
        return waitUntil([this] { return reply.endsWith('\n'); }, std::chrono::seconds(10));
    }
    // Before the full line has arrived this may parse to an empty object.
    QJsonObject replyObject() const { return QJsonDocument::fromJson(reply).object(); }

    QLocalSocket socket;
    QByteArray reply;
};

// Builds the same line ask sends, but leaves sending to the caller, for use with OpenRequest or
// raw byte tests.
inline QByteArray requestLine(const QJsonObject &request, const QString &token)
{
    QJsonObject withToken = request;
    withToken.insert(QStringLiteral("token"), token);
    return QJsonDocument(withToken).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace orvane::test
