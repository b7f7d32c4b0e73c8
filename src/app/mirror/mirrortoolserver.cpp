#include "mirrortoolserver.h"

#include <core/async.h>
#include <core/diagnostics.h>
#include <core/failure.h>
#include <core/json.h>
#include <core/securerandom.h>

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QHostAddress>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>
#include <stdexcept>

namespace orvane {
namespace {

// A request is a few kilobytes at most; a peer that streams without a line feed is cut off
// instead of growing the buffer without end (the port is open to every local process).
constexpr qsizetype kMaxRequestBytes = 4 * 1024 * 1024;

const QString kInvalidRequest = QStringLiteral("Geçersiz yerel araç isteği.");
const QString kInvalidOperation = QStringLiteral("Geçersiz yerel araç işlemi.");
const QString kGenericFailure = QStringLiteral("Yerel Orvane sorgusu tamamlanamadı.");
const QString kNotStarted = QStringLiteral("Mirror aracı başlamadı.");

// Compares without an early exit, so the time taken tells nothing about how much of a guessed
// token was right.
bool constantTimeEquals(const QByteArray &given, const QByteArray &expected)
{
    const qsizetype length = std::max(given.size(), expected.size());
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given.at(i) : 0);
        const auto b = static_cast<unsigned char>(i < expected.size() ? expected.at(i) : 0);
        difference |= unsigned(a ^ b);
    }
    return difference == 0;
}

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
    while (QTcpSocket *socket = m_listener->nextPendingConnection())
        watch(socket);
}

void MirrorToolServer::watch(QTcpSocket *socket)
{
    struct Reading
    {
        QByteArray buffer;
        bool lineTaken = false;
    };
    auto reading = std::make_shared<Reading>();

    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, reading] {
        const QByteArray bytes = socket->readAll();
        if (reading->lineTaken)
            return; // later lines are ignored
        reading->buffer.append(bytes);
        const qsizetype end = reading->buffer.indexOf('\n');
        if (end < 0) {
            if (reading->buffer.size() > kMaxRequestBytes)
                socket->abort();
            return;
        }
        reading->lineTaken = true;
        QByteArray line = reading->buffer.left(end);
        reading->buffer.clear();
        if (line.endsWith('\r'))
            line.chop(1);
        QStringDecoder decoder(QStringDecoder::Utf8);
        [[maybe_unused]] const QString text = decoder.decode(line);
        if (decoder.hasError()) {
            socket->abort(); // a broken stream is dropped without an answer
            return;
        }
        runDetached(answer(QPointer<QTcpSocket>(socket), std::move(line)), this,
                    QStringLiteral("Orvane tool server reply"));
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
    const QCborValue parsed = json::parseExact(line);
    if (!parsed.isMap())
        throw std::invalid_argument("tool request is not an object");
    const QCborMap request = parsed.toMap();

    const QCborValue token = request.value(QLatin1StringView("token"));
    if (!token.isString() || !constantTimeEquals(token.toString().toUtf8(), this->token().toUtf8()))
        throw FormatError(kInvalidRequest);

    const QCborValue operationValue = request.value(QLatin1StringView("operation"));
    QString operation = QStringLiteral("query");
    if (operationValue.isString())
        operation = operationValue.toString();
    else if (!operationValue.isUndefined() && !operationValue.isNull())
        operation.clear(); // not text: matches no operation

    const auto member = [&request](const char *name) { return request.value(QLatin1StringView(name)); };

    if (operation == u"query" && member("sql").isString()) {
        const MirrorQueryResult result = co_await sync().queryReadOnly(member("sql").toString());
        co_return result.toCompactJson();
    }
    if (operation == u"capabilities")
        co_return json::compact(co_await sync().availableCapabilities());
    if (operation == u"memories")
        co_return json::compact(co_await sync().memories());
    if (operation == u"workspace_policy")
        co_return json::compact(co_await sync().workspacePolicy());
    if (operation == u"automations")
        co_return json::compact(co_await sync().socialAutomations());
    if (operation == u"automation_save" && member("automation").isMap())
        co_return co_await automationSave(member("automation").toMap());
    if (operation == u"automation_stop" && member("automationID").isInteger()
        && member("expectedVersion").isInteger()) {
        co_return co_await automationStop(member("automationID").toInteger(),
                                          member("expectedVersion").toInteger());
    }
    if (operation == u"execute" && member("capabilityID").isString() && member("input").isMap()) {
        std::optional<QJsonObject> authorization;
        if (m_jobAutomation && member("responseClass").isString()) {
            authorization = *m_jobAutomation;
            authorization->insert(QStringLiteral("responseClass"), member("responseClass").toString());
        }
        CapabilityApproval approval = m_approval;
        if (!approval)
            approval = [](QString, QString) -> QCoro::Task<bool> { co_return false; };
        co_return json::compact(co_await sync().executeCapability(
                std::move(authorization), member("capabilityID").toString(), std::move(approval),
                m_explicitIntent, member("input").toMap().toJsonObject()));
    }
    if (operation == u"browser" && member("tool").isString() && member("arguments").isMap()) {
        co_return json::compact(
                co_await browser().execute(member("tool").toString(), member("arguments").toMap().toJsonObject()));
    }
    throw FormatError(kInvalidOperation);
}

QCoro::Task<QByteArray> MirrorToolServer::automationSave(QCborMap automation)
{
    QPointer self(this);
    const bool approved = co_await ask(
            QStringLiteral("Sosyal yanıt otomasyonu"),
            QStringLiteral("Bu otomasyon belirtilen kapsamda uygun mesajlara kendi başına yanıt gönderebilir.\n\n")
                    + indentedJson(automation));
    if (!approved)
        throw StateError(QStringLiteral("Otomasyon kullanıcı tarafından onaylanmadı."));
    if (!self)
        throw StateError(kNotStarted);
    co_return json::compact(co_await sync().saveSocialAutomation(automation.toJsonObject()));
}

QCoro::Task<QByteArray> MirrorToolServer::automationStop(qint64 automationID, qint64 expectedVersion)
{
    QPointer self(this);
    const bool approved = co_await ask(QStringLiteral("Sosyal yanıt otomasyonunu durdur"),
                                       QStringLiteral("Otomasyon ") + QString::number(automationID)
                                               + QStringLiteral(" (sürüm ") + QString::number(expectedVersion)
                                               + QStringLiteral(") durdurulacak."));
    if (!approved)
        throw StateError(QStringLiteral("Otomasyonu durdurma işlemi onaylanmadı."));
    if (!self)
        throw StateError(kNotStarted);
    co_return json::compact(co_await sync().stopSocialAutomation(automationID, expectedVersion));
}

QCoro::Task<bool> MirrorToolServer::ask(QString title, QString detail)
{
    // Copied first: the callback may be replaced while the user decides.
    const CapabilityApproval approval = m_approval;
    if (!approval)
        co_return false;
    co_return co_await approval(std::move(title), std::move(detail));
}

MirrorToolBackend &MirrorToolServer::sync() const
{
    if (!m_sync)
        throw StateError(QStringLiteral("Bu araç henüz kullanılamıyor."));
    return *m_sync;
}

BrowserToolBackend &MirrorToolServer::browser() const
{
    if (!m_browser)
        throw StateError(QStringLiteral("Bu araç henüz kullanılamıyor."));
    return *m_browser;
}

QString MirrorToolServer::safeError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure &failure) {
        if (failure.code().isEmpty())
            return failure.message();
        return failure.message() + QStringLiteral(" (") + failure.code() + u')';
    } catch (const FormatError &failure) {
        return failure.message();
    } catch (const StateError &failure) {
        return failure.message();
    } catch (...) {
        return kGenericFailure;
    }
}

} // namespace orvane
