/*
 * Runs the local tool server for the agent's tool bridge. start makes a private run directory
 * holding a 0600 token file, then listens on a user-only Unix socket inside it, or on a loopback
 * TCP port when that socket cannot be had. acceptConnections hands each socket to watch, which
 * counts it, arms a line time-out and feeds its bytes to a ToolRequestReader until one whole line
 * arrives. answer then runs handle detached and writes one JSON reply line before closing. handle
 * routes the request to the mirror or browser backend, and automation changes first pass through
 * confirm. m_connections links acceptConnections and connectionEnded to cap how many connections
 * are served at once.
 */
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
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace orvane {
namespace {

// The StateError text used whenever the server is not listening, has not started, or was deleted
// while an approval was pending.
const QString kNotStarted = QStringLiteral("Mirror aracı başlamadı.");

// A directory this user owns that no one else may enter or list.
bool isPrivateDirectory(const QString &path)
{
    // lstat does not follow links, so a symbolic link to a private directory fails S_ISDIR and is
    // rejected. The mask 077 covers every group and other bit: mode 0700 passes, 0750 does not.
    struct stat info{};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Whether the process at the other end of a local socket runs as this user.
bool peerIsThisUser(qintptr descriptor)
{
    struct ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED returns the connected peer's credentials on Linux. A failed call or a short
    // answer counts as another user.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof credentials)
        return false;
    return credentials.uid == ::geteuid();
}

// Writes `contents` to a new file that only this user may read; fails on an existing file or
// link rather than writing through it.
bool writePrivateFile(const QString &path, const QByteArray &contents)
{
    // Mode 0600 applies only because this call creates the file. O_CLOEXEC keeps the descriptor
    // out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char *data = contents.constData();
    qsizetype left = contents.size();
    bool ok = true;
    // write may store fewer bytes than asked, so the loop advances by what was written. EINTR
    // retries the same chunk, and any other error stops with failure.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        data += written;
        left -= written;
    }
    // close runs even after a failed write, so the descriptor is not leaked. Either failure makes
    // the result false, and a partly written file stays on disk.
    return ::close(fd) == 0 && ok;
}

// The bridge may be on either listener. Disconnecting, rather than aborting, lets the reply still
// in the write buffer go out before the socket closes.
void closeConnection(QIODevice *socket)
{
    if (auto *local = qobject_cast<QLocalSocket *>(socket))
        local->disconnectFromServer();
    else if (auto *tcp = qobject_cast<QAbstractSocket *>(socket))
        tcp->disconnectFromHost();
}

// Appends value as JSON with two spaces per depth level. Scalars and keys go through
// json::canonical, so only the layout differs from the compact form, and empty maps and arrays
// stay on one line. Example: {"a":[1]} at depth 0 becomes "{", then a line of two spaces and "a":
// [, then four spaces and 1, then two spaces and "]", then "}".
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

// Neither backend is checked here. A null one only fails when a request reaches sync() or
// browser().
MirrorToolServer::MirrorToolServer(MirrorToolBackend *sync, BrowserToolBackend *browser, QObject *parent)
    : QObject(parent)
    , m_sync(sync)
    , m_browser(browser)
{}

MirrorToolServer::~MirrorToolServer() = default;

void MirrorToolServer::setMirrorBackend(MirrorToolBackend *sync)
{
    m_sync = sync;
    // The bump makes every confirm still waiting on the user fail with the workspace-changed text,
    // even when the same pointer is set again.
    ++m_backendGeneration;
}

QCoro::Task<void> MirrorToolServer::start()
{
    // Calling start again while either listener is up does nothing, so the socket, token file and
    // port stay as they were.
    if ((m_localListener && m_localListener->isListening()) || (m_listener && m_listener->isListening()))
        co_return;
    // The socket lives inside the run directory, so the directory must exist first. A throw from
    // makeRunDirectory passes straight out of start.
    makeRunDirectory();
    if (listenLocally())
        co_return;
    // The TCP listener is only made after the local socket failed, and it is reused on later
    // starts.
    if (!m_listener) {
        m_listener = new QTcpServer(this);
        connect(m_listener, &QTcpServer::newConnection, this, &MirrorToolServer::acceptConnections);
    }
    // Port 0 lets the system pick a free loopback port, which port() reads back.
    if (!m_listener->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        diag(QStringLiteral("Orvane tool server listen failed: ") + m_listener->errorString());
        throw StateError(kNotStarted);
    }
    diag(QStringLiteral("Orvane tool server listening on TCP loopback (no local socket; other "
                        "local users can reach the port, only the token keeps them out): port=")
         + QString::number(m_listener->serverPort()));
}

void MirrorToolServer::makeRunDirectory()
{
    // Made once per server, so later starts reuse the same directory, token file and token.
    if (m_runDirectory)
        return;
    QString base = m_runDirectoryBase;
    if (base.isEmpty()) {
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // XDG_RUNTIME_DIR is used only when it is set and private to this user. The app data
        // directory is not checked itself, because the temporary directory made below is.
        base = !runtime.isEmpty() && isPrivateDirectory(runtime)
                       ? runtime
                       : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    if (!QDir().mkpath(base)) {
        diag(QStringLiteral("Orvane tool server: cannot make the directory ") + base);
        throw StateError(kNotStarted);
    }
    // mkdtemp: a fresh directory with mode 0700, so nothing in it is reachable by other users.
    auto directory = std::make_unique<QTemporaryDir>(
            QDir(base).filePath(QStringLiteral("orvane-tools-XXXXXX")));
    // Checking after creation confirms the owner and the mode, not just that mkdtemp succeeded.
    if (!directory->isValid() || !isPrivateDirectory(directory->path())) {
        diag(QStringLiteral("Orvane tool server: cannot make a private run directory under ") + base);
        throw StateError(kNotStarted);
    }
    const QString tokenFile = directory->filePath(QStringLiteral("token"));
    // token() creates the token on its first read. The file and every later request therefore
    // compare against the same value.
    if (!writePrivateFile(tokenFile, token().toLatin1())) {
        diag(QStringLiteral("Orvane tool server: cannot write the token file in ") + directory->path());
        throw StateError(kNotStarted);
    }
    // The members are set only after every step has succeeded. On a throw, the unique_ptr's
    // QTemporaryDir removes the half-made directory.
    m_runDirectory = std::move(directory);
    m_tokenFile = tokenFile;
}

bool MirrorToolServer::listenLocally()
{
    const QString path = m_runDirectory->filePath(QStringLiteral("tools.sock"));
    // sun_path must hold the path plus its terminating zero, hence >=: a path that fills the array
    // exactly does not fit. A path that is too long makes start fall back to TCP instead of
    // failing.
    if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        diag(QStringLiteral("Orvane tool server: the socket path is too long for a local socket: ") + path);
        return false;
    }
    if (!m_localListener) {
        m_localListener = new QLocalServer(this);
        // UserAccessOption limits the socket file to this user, on top of the 0700 directory.
        m_localListener->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_localListener, &QLocalServer::newConnection, this, &MirrorToolServer::acceptConnections);
    }
    if (!m_localListener->listen(path)) {
        diag(QStringLiteral("Orvane tool server: local socket failed: ") + m_localListener->errorString());
        return false;
    }
    diag(QStringLiteral("Orvane tool server listening: ") + path);
    return true;
}

bool MirrorToolServer::listensLocally() const
{
    return m_localListener && m_localListener->isListening();
}

QString MirrorToolServer::socketPath() const
{
    if (!listensLocally())
        throw StateError(kNotStarted);
    return m_localListener->fullServerName();
}

quint16 MirrorToolServer::port() const
{
    if (!m_listener || !m_listener->isListening())
        throw StateError(kNotStarted);
    return m_listener->serverPort();
}

QString MirrorToolServer::tokenFile() const
{
    if (m_tokenFile.isEmpty())
        throw StateError(kNotStarted);
    return m_tokenFile;
}

QStringList MirrorToolServer::bridgeArguments() const
{
    // Each branch throws kNotStarted through socketPath, port or tokenFile when that part is not
    // ready.
    if (listensLocally())
        return {QStringLiteral("--socket"), socketPath(), QStringLiteral("--token-file"), tokenFile()};
    return {QStringLiteral("--port"), QString::number(port()), QStringLiteral("--token-file"), tokenFile()};
}

QString MirrorToolServer::token() const
{
    // An empty cache means the token is not made yet. Once set it never changes; the member is
    // mutable so this const getter can fill it.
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
    // Clearing the binding and intent first means a request still being read on an open connection
    // is handled as an ordinary turn.
    m_jobAutomation.reset();
    m_explicitIntent = false;
    // Connections already accepted keep their sockets and still get their answer.
    if (m_localListener)
        m_localListener->close();
    if (m_listener)
        m_listener->close();
    // Nothing is awaited, so the task finishes at once.
    co_return;
}

void MirrorToolServer::acceptConnections()
{
    // Takes connections until the count reaches kMaxConnections or no listener has one pending,
    // checking local connections first. A refused peer is never counted, so the loop moves on to
    // the next one.
    while (m_connections < kMaxConnections) {
        if (m_localListener && m_localListener->hasPendingConnections()) {
            QLocalSocket *socket = m_localListener->nextPendingConnection();
            // The directory already keeps other users out; the peer's id is checked all the same.
            if (!peerIsThisUser(socket->socketDescriptor())) {
                diag(QStringLiteral("Orvane tool server: refused a connection from another user"));
                // abort closes the socket at once and discards anything unsent. deleteLater is
                // used because the socket is still referenced during this call.
                socket->abort();
                socket->deleteLater();
                continue;
            }
            watch(socket);
        } else if (m_listener && m_listener->hasPendingConnections()) {
            watch(m_listener->nextPendingConnection());
        } else {
            return;
        }
    }
    // Full: later connections wait (in the listen queue) until a served one ends.
    if (m_listener)
        m_listener->pauseAccepting();
}

void MirrorToolServer::connectionEnded()
{
    // Runs when a watched socket is destroyed for any reason: deleteLater after a disconnect, or a
    // drop. Example: with 32 served and 3 waiting, one ending brings the count to 31, resumes TCP
    // accepting and takes one more, back to 32.
    --m_connections;
    if (m_connections >= kMaxConnections)
        return;
    if (m_listener && m_listener->isListening())
        m_listener->resumeAccepting();
    // After close neither listener listens, so connections still pending are left alone.
    if ((m_listener && m_listener->isListening()) || listensLocally())
        acceptConnections();
}

template<typename Socket>
void MirrorToolServer::watch(Socket *socket)
{
    // Counted here and uncounted through destroyed, so every path that deletes the socket keeps
    // m_connections right.
    ++m_connections;
    connect(socket, &QObject::destroyed, this, &MirrorToolServer::connectionEnded);
    // The socket itself is the receiver, so it schedules its own deletion once it has
    // disconnected.
    connect(socket, &Socket::disconnected, socket, &QObject::deleteLater);
    const auto drop = [socket] {
        socket->abort();
        socket->deleteLater();
    };

    // Shared by the timer and the read handler, so it lives as long as either still needs it.
    auto reader = std::make_shared<ToolRequestReader>();
    // A connection that has not sent its whole line in time is dropped without an answer.
    QTimer::singleShot(m_lineTimeout, socket, [reader, drop] {
        if (reader->state() == ToolRequestReader::State::Reading)
            drop();
    });
    const auto readable = [this, socket, reader, drop] {
        // Bytes are drained even when they are ignored, so a peer that keeps sending after its
        // line cannot grow the read buffer.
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
            // The reply runs detached. answer takes the socket through a QPointer because the
            // socket may be deleted while a backend is working.
            runDetached(answer(QPointer<QIODevice>(socket), reader->line()),
                        this,
                        QStringLiteral("Orvane tool server reply"));
            return;
        }
    };
    // With the server as context, this handler is disconnected when either the server or the
    // socket is destroyed.
    connect(socket, &Socket::readyRead, this, readable);
    // A local connection that waited for a place may have sent its line meanwhile: the local
    // server takes connections in at once, so those bytes were read before anyone listened.
    if (socket->bytesAvailable() > 0)
        readable();
    // A peer that goes away before a whole line arrived simply disconnects: no answer.
}

QCoro::Task<void> MirrorToolServer::answer(QPointer<QIODevice> socket, QByteArray line)
{
    // self and socket are checked after the await, because either may be deleted while handle
    // runs. In that case the reply is dropped.
    QPointer self(this);
    QByteArray reply;
    try {
        const QByteArray result = co_await handle(std::move(line));
        // handle already returns compact JSON, so it is spliced in unchanged. Example: a result of
        // [1] gives {"ok":true,"result":[1]}.
        reply = QByteArrayLiteral("{\"ok\":true,\"result\":") + result + '}';
    } catch (...) {
        // Any exception becomes {"ok":false,"error":...} with the text from safeError, so no
        // failure leaves the coroutine.
        reply = json::OrderedObject{{QLatin1StringView("ok"), false},
                                    {QLatin1StringView("error"), safeError(std::current_exception())}}
                        .toCompact();
    }
    if (!self || !socket)
        co_return;
    // The newline ends the single reply line. closeConnection then ends the connection, and the
    // disconnected signal leads to deleteLater and connectionEnded.
    socket->write(reply + '\n');
    closeConnection(socket);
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
        // The job binding reaches the backend only when the request names a response class.
        // responseClass is added to the copy, leaving m_jobAutomation unchanged.
        if (m_jobAutomation && request.responseClass) {
            authorization = *m_jobAutomation;
            authorization->insert(QStringLiteral("responseClass"), *request.responseClass);
        }
        // The callback is copied, so this call keeps it even if it is replaced meanwhile. An unset
        // callback is swapped for one that always refuses.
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
        co_return json::compact(QCborValue(
                co_await browser().execute(request.tool, request.arguments.toJsonObject())));
    }
    // Reached only for a route value that none of the cases covers.
    throw FormatError(ToolRequest::kInvalidOperation);
}

QCoro::Task<QByteArray> MirrorToolServer::automationSave(QCborMap automation)
{
    // confirm returns the backend it checked after the user's answer, and the change is applied to
    // that backend rather than by calling sync() again.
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
    // The dialog text names both the id and the expected version, so the user approves stopping
    // that exact version.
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
    // The QPointer lets the code after the await tell whether the server was deleted in the
    // meantime.
    QPointer self(this);
    // What the user decides about: this backend in its current workspace. The backend is not
    // touched again unless the server still holds it, so a replaced (maybe deleted) one is safe.
    MirrorToolBackend *backend = &sync();
    const quint64 backendGeneration = m_backendGeneration;
    const quint64 workspaceGeneration = backend->workspaceGeneration();
    // Copied first: the callback may be replaced while the user decides.
    const CapabilityApproval approval = m_approval;
    bool approved = false;
    // Without a callback, approved stays false and the request is declined.
    if (approval)
        approved = co_await approval(std::move(title), std::move(detail));
    if (!approved)
        throw StateError(declined);
    // This check comes after the declined test, so a refusal is reported as declined even if the
    // server is gone.
    if (!self)
        throw StateError(kNotStarted);
    // Any of three changes refuses the request: a setMirrorBackend call (even with the same
    // pointer), a different pointer, or the backend's own workspace generation moving on. Example:
    // the user is asked under generation 4 and switches workspace to 5 before approving, so the
    // request fails with the workspace-changed text.
    if (m_backendGeneration != backendGeneration || m_sync != backend
        || backend->workspaceGeneration() != workspaceGeneration) {
        throw StateError(MirrorToolBackend::kWorkspaceChanged);
    }
    co_return backend;
}

MirrorToolBackend &MirrorToolServer::sync() const
{
    // Throws the unavailable text when no mirror backend is set; answer turns it into an error
    // reply.
    if (!m_sync)
        throw StateError(MirrorToolBackend::kUnavailable);
    return *m_sync;
}

BrowserToolBackend &MirrorToolServer::browser() const
{
    // A missing browser backend reports the same unavailable text as the mirror backend.
    if (!m_browser)
        throw StateError(MirrorToolBackend::kUnavailable);
    return *m_browser;
}

QString MirrorToolServer::safeError(const std::exception_ptr &error)
{
    // The cloud's code helps whoever reads the agent's answer; the table below drops it.
    try {
        // Rethrowing is the only way to test the type of the exception held by an exception_ptr.
        std::rethrow_exception(error);
    } catch (const AuthFailure &failure) {
        // An AuthFailure with a code returns its message followed by the code in parentheses, such
        // as message (X). One without a code falls through to failureMessage like every other
        // failure.
        if (!failure.code().isEmpty())
            return failure.message() + QStringLiteral(" (") + failure.code() + u')';
    } catch (...) {
    }
    // The flags name the failure kinds whose own text may reach the agent. ToolRequest::kFailed
    // and the label are passed for every other kind.
    return failureMessage(error,
                          OwnMessage::Auth | OwnMessage::Format | OwnMessage::State,
                          ToolRequest::kFailed,
                          QStringLiteral("Orvane tool server"));
}

} // namespace orvane
