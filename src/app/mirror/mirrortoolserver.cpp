#include "mirrortoolserver.h"

#include "toolrequest.h"
#include "toolrequestreader.h"

#include <core/async.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/securerandom.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace orvane {
namespace {

const QString kNotStarted = QStringLiteral("Mirror aracı başlamadı.");

void writeIndented(QByteArray &out, const QCborValue &value, int depth)
{
    const auto newline = [&out](int level) {
        out.append('\n');
        out.append(QByteArray(2 * level, ' '));
    };
    if (value.isMap()) {
        const QCborMap map = value.toMap();
        if (map.isEmpty()) {
            out.append("{}");
            return;
        }
        out.append('{');
        bool first = true;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!first)
                out.append(',');
            first = false;
            newline(depth + 1);
            out.append(json::canonical(QCborValue(it.key().toString())));
            out.append(": ");
            writeIndented(out, it.value(), depth + 1);
        }
        newline(depth);
        out.append('}');
    } else if (value.isArray()) {
        const QCborArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            return;
        }
        out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            newline(depth + 1);
            writeIndented(out, array.at(i), depth + 1);
        }
        newline(depth);
        out.append(']');
    } else {
        out.append(json::canonical(value));
    }
}

// JSON indented by two spaces, members in the order they were sent: what the user reads in an
// approval dialog.
QString indentedJson(const QCborValue &value)
{
    QByteArray out;
    writeIndented(out, value, 0);
    return QString::fromUtf8(out);
}

} // namespace

MirrorToolServer::MirrorToolServer(MirrorToolBackend *sync, BrowserToolBackend *browser, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
    , m_browser(browser)
{}

MirrorToolServer::~MirrorToolServer() = default;

void MirrorToolServer::setMirrorBackend(MirrorToolBackend *sync)
{
    m_sync = sync;
    ++m_backendGeneration;
}

QCoro::Task<void> MirrorToolServer::start()
{
    if (m_listener && m_listener->isListening())
        co_return;
    if (!m_listener) {
        m_listener = new QTcpServer(this);
        connect(m_listener, &QTcpServer::newConnection, this, &MirrorToolServer::acceptConnections);
    }
    if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        diag(QStringLiteral("Orvane tool server listen failed: ") + m_listener->errorString());
        throw StateError(kNotStarted);
    }
    diag(QStringLiteral("Orvane tool server listening: port=") + QString::number(m_listener->serverPort()));
}

quint16 MirrorToolServer::port() const
{
    if (!m_listener || !m_listener->isListening())
        throw StateError(kNotStarted);
    return m_listener->serverPort();
}

QString MirrorToolServer::token() const
{
    if (m_token.isEmpty()) {
        m_token = QString::fromLatin1(secureRandomBytes(32).toBase64(QByteArray::Base64UrlEncoding));
    }
    return m_token;
}

void MirrorToolServer::bindJobAutomation(std::optional<QJsonObject> binding)
{
    m_jobAutomation = std::move(binding);
}

QCoro::Task<void> MirrorToolServer::close()
{
    m_jobAutomation.reset();
    m_explicitIntent = false;
    // Connections already accepted keep their sockets and still get their answer.
    if (m_listener)
        m_listener->close();
    co_return;
}

void MirrorToolServer::acceptConnections()
{
    while (m_connections < kMaxConnections) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        if (!socket)
            return;
        watch(socket);
    }
    // Full: later connections wait in the listen queue until a served one ends.
    m_listener->pauseAccepting();
}

void MirrorToolServer::connectionEnded()
{
    --m_connections;
    if (m_listener && m_listener->isListening() && m_connections < kMaxConnections) {
        m_listener->resumeAccepting();
        acceptConnections();
    }
}

void MirrorToolServer::watch(QTcpSocket *socket)
{
    ++m_connections;
    connect(socket, &QObject::destroyed, this, &MirrorToolServer::connectionEnded);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };

    auto reader = std::make_shared<ToolRequestReader>();
    // A connection that has not sent its whole line in time is dropped without an answer.
    QTimer::singleShot(m_lineTimeout, socket, [reader, drop] {
        if (reader->state() == ToolRequestReader::State::Reading)
            drop();
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, reader, drop] {
        const QByteArray bytes = socket->readAll();
        if (reader->state() != ToolRequestReader::State::Reading)
            return; // later lines are ignored
        switch (reader->feed(bytes)) {
        case ToolRequestReader::State::Reading:
            return;
        case ToolRequestReader::State::Invalid:
            drop(); // too long or not UTF-8: a broken stream gets no answer
            return;
        case ToolRequestReader::State::Complete:
            runDetached(answer(QPointer<QTcpSocket>(socket), reader->line()),
                        this,
                        QStringLiteral("Orvane tool server reply"));
            return;
        }
    });
    // A peer that goes away before a whole line arrived simply disconnects: no answer.
}

QCoro::Task<void> MirrorToolServer::answer(QPointer<QTcpSocket> socket, QByteArray line)
{
    QPointer self(this);
    QByteArray reply;
    try {
        const QByteArray result = co_await handle(std::move(line));
        reply = QByteArrayLiteral("{\"ok\":true,\"result\":") + result + '}';
    } catch (...) {
        reply = json::OrderedObject{{QLatin1StringView("ok"), false},
                                    {QLatin1StringView("error"), safeError(std::current_exception())}}
                        .toCompact();
    }
    if (!self || !socket)
        co_return;
    socket->write(reply + '\n');
    socket->disconnectFromHost();
}

QCoro::Task<QByteArray> MirrorToolServer::handle(QByteArray line)
{
    // Everything read from the server happens before the first await; what follows an await
    // only passes a result on.
    const ToolRequest request = ToolRequest::parse(line, token());
    switch (request.route) {
    case ToolRequest::Route::Query: {
        const MirrorQueryResult result = co_await sync().queryReadOnly(request.sql);
        co_return result.toCompactJson();
    }
    case ToolRequest::Route::Capabilities:
        co_return json::compact(QCborValue(co_await sync().availableCapabilities()));
    case ToolRequest::Route::Memories:
        co_return json::compact(co_await sync().memories());
    case ToolRequest::Route::WorkspacePolicy:
        co_return json::compact(co_await sync().workspacePolicy());
    case ToolRequest::Route::Automations:
        co_return json::compact(co_await sync().socialAutomations());
    case ToolRequest::Route::AutomationSave:
        co_return co_await automationSave(request.automation);
    case ToolRequest::Route::AutomationStop:
        co_return co_await automationStop(request.automationID, request.expectedVersion);
    case ToolRequest::Route::Execute: {
        std::optional<QJsonObject> authorization;
        if (m_jobAutomation && request.responseClass) {
            authorization = *m_jobAutomation;
            authorization->insert(QStringLiteral("responseClass"), *request.responseClass);
        }
        CapabilityApproval approval = m_approval;
        if (!approval)
            approval = [](QString, QString) -> QCoro::Task<bool> { co_return false; };
        co_return json::compact(co_await sync().executeCapability(std::move(authorization),
                                                                  request.capabilityID,
                                                                  std::move(approval),
                                                                  m_explicitIntent,
                                                                  request.input.toJsonObject()));
    }
    case ToolRequest::Route::Browser:
        co_return json::compact(
                co_await browser().execute(request.tool, request.arguments.toJsonObject()));
    }
    throw FormatError(ToolRequest::kInvalidOperation);
}

QCoro::Task<QByteArray> MirrorToolServer::automationSave(QCborMap automation)
{
    MirrorToolBackend *backend = co_await confirm(
            QStringLiteral("Sosyal yanıt otomasyonu"),
            QStringLiteral("Bu otomasyon belirtilen kapsamda uygun mesajlara kendi başına yanıt "
                           "gönderebilir.\n\n")
                    + indentedJson(automation),
            QStringLiteral("Otomasyon kullanıcı tarafından onaylanmadı."));
    co_return json::compact(co_await backend->saveSocialAutomation(automation.toJsonObject()));
}

QCoro::Task<QByteArray> MirrorToolServer::automationStop(qint64 automationID, qint64 expectedVersion)
{
    MirrorToolBackend *backend = co_await confirm(
            QStringLiteral("Sosyal yanıt otomasyonunu durdur"),
            QStringLiteral("Otomasyon ") + QString::number(automationID)
                    + QStringLiteral(" (sürüm ") + QString::number(expectedVersion)
                    + QStringLiteral(") durdurulacak."),
            QStringLiteral("Otomasyonu durdurma işlemi onaylanmadı."));
    co_return json::compact(co_await backend->stopSocialAutomation(automationID, expectedVersion));
}

QCoro::Task<MirrorToolBackend *> MirrorToolServer::confirm(QString title,
                                                           QString detail,
                                                           QString declined)
{
    QPointer self(this);
    // What the user decides about: this backend in its current workspace. The backend is not
    // touched again unless the server still holds it, so a replaced (maybe deleted) one is safe.
    MirrorToolBackend *backend = &sync();
    const quint64 backendGeneration = m_backendGeneration;
    const quint64 workspaceGeneration = backend->workspaceGeneration();
    // Copied first: the callback may be replaced while the user decides.
    const CapabilityApproval approval = m_approval;
    bool approved = false;
    if (approval)
        approved = co_await approval(std::move(title), std::move(detail));
    if (!approved)
        throw StateError(declined);
    if (!self)
        throw StateError(kNotStarted);
    if (m_backendGeneration != backendGeneration || m_sync != backend
        || backend->workspaceGeneration() != workspaceGeneration) {
        throw StateError(MirrorToolBackend::kWorkspaceChanged);
    }
    co_return backend;
}

MirrorToolBackend &MirrorToolServer::sync() const
{
    if (!m_sync)
        throw StateError(MirrorToolBackend::kUnavailable);
    return *m_sync;
}

BrowserToolBackend &MirrorToolServer::browser() const
{
    if (!m_browser)
        throw StateError(MirrorToolBackend::kUnavailable);
    return *m_browser;
}

QString MirrorToolServer::safeError(const std::exception_ptr &error)
{
    // The cloud's code helps whoever reads the agent's answer; the table below drops it.
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure &failure) {
        if (!failure.code().isEmpty())
            return failure.message() + QStringLiteral(" (") + failure.code() + u')';
    } catch (...) {
    }
    return failureMessage(error,
                          OwnMessage::Auth | OwnMessage::Format | OwnMessage::State,
                          ToolRequest::kFailed,
                          QStringLiteral("Orvane tool server"));
}

} // namespace orvane
