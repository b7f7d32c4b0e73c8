/*
 * Keeps the account's workspace list and its active workspace in step with the cloud session. load
 * and select raise a generation counter before awaiting the authorised call, and drop the reply if
 * the repository was destroyed or disposed, or if the counter moved on. sessionChanged and dispose
 * raise the same counter, so an answer still on its way is ignored after a sign-out, a user switch
 * or disposal. A session change empties the state unless the same user is still signed in, and
 * every state change emits changed unless the repository was disposed.
 */
#include "workspacerepository.h"

#include "authcontract.h"
#include "cloudsession.h"

#include <core/json.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>

namespace orvane {
namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// The cloud's message for a failed call; anything else shows `fallback` and is logged.
QString messageOf(const std::exception_ptr &error, const QString &fallback)
{
    return failureMessage(error, OwnMessage::Auth, fallback, QStringLiteral("Orvane workspaces"));
}

} // namespace

std::optional<Workspace> Workspace::parse(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(key("accessID"));
    // A missing or null id rejects the whole entry. Any other id is read as an integer from its
    // display text, so an id whose text is not a number, or one below 1 such as 0 or -3, is
    // rejected too.
    if (id.isUndefined() || id.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 accessId = json::displayText(id).toLongLong(&ok);
    if (!ok || accessId < 1)
        return std::nullopt;
    const QJsonValue title = object.value(key("title"));
    return Workspace{accessId,
                     title.isUndefined() || title.isNull() ? QStringLiteral("Çalışma alanı")
                                                           : json::displayText(title)};
}

WorkspaceRepository::WorkspaceRepository(CloudSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    Q_ASSERT(session);
    // The connection is kept so that dispose can cut it.
    m_sessionConnection = session->subscribe(this, [this] { sessionChanged(); });
}

WorkspaceRepository::~WorkspaceRepository() = default;

void WorkspaceRepository::notify()
{
    if (!m_disposed)
        Q_EMIT changed();
}

void WorkspaceRepository::dispose()
{
    m_disposed = true;
    // Raising the generation makes any load or select that is still waiting drop its reply.
    ++m_generation;
    disconnect(m_sessionConnection);
}

void WorkspaceRepository::sessionChanged()
{
    if (m_disposed)
        return;
    // The state stays while the same user is signed in, or while no load has recorded a user yet.
    // Example: user A is signed in and a token refresh emits changed; userId is still A, so the
    // list is kept. When A signs out, or B signs in, everything is cleared.
    if (m_session->signedIn() && (!m_userId || m_userId == m_session->userId()))
        return;
    ++m_generation;
    m_workspaces.clear();
    m_active.reset();
    m_loaded = false;
    // m_loading is reset so a new load can start for the new session while the old request is
    // still pending. That old reply is then dropped by the generation check.
    m_loading = false;
    m_error.reset();
    m_userId.reset();
    notify();
}

QCoro::Task<void> WorkspaceRepository::load()
{
    if (m_loading || !m_session->signedIn() || m_disposed)
        co_return;
    QPointer self(this);
    // The user is recorded so that sessionChanged can tell when someone else signs in later.
    m_userId = m_session->userId();
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    notify();

    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await m_session->authenticated(endpoints::kAppBootstrap);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_disposed || generation != m_generation)
        co_return;

    if (!failure) {
        const QJsonValue contexts = reply.value(key("contexts"));
        // A reply without a contexts array keeps the previous list and loaded flag and only sets
        // an error.
        if (contexts.isArray()) {
            QList<Workspace> list;
            for (const QJsonValue &entry : contexts.toArray()) {
                const auto workspace = Workspace::parse(entry);
                if (!workspace)
                    continue;
                // A repeated id keeps the first one's place and takes the later one's data.
                const auto same = std::find_if(list.begin(), list.end(), [&](const Workspace &w) {
                    return w.accessId == workspace->accessId;
                });
                if (same != list.end())
                    *same = *workspace;
                else
                    list.append(*workspace);
            }
            m_workspaces = std::move(list);
            // An absent or invalid activeContext leaves no active workspace.
            m_active = Workspace::parse(reply.value(key("activeContext")));
            m_loaded = true;
        } else {
            m_error = QStringLiteral("Çalışma alanı listesi geçersiz.");
        }
    } else {
        m_error = messageOf(failure, QStringLiteral("Çalışma alanları alınamadı."));
    }
    m_loading = false;
    notify();
}

QCoro::Task<void> WorkspaceRepository::select(qint64 accessId)
{
    const bool listed = std::any_of(
            m_workspaces.cbegin(), m_workspaces.cend(), [accessId](const Workspace &w) {
                return w.accessId == accessId;
            });
    // Only an id from the current list is sent, and nothing happens while a load or select is
    // running.
    if (m_loading || !m_session->signedIn() || m_disposed || !listed)
        co_return;
    QPointer self(this);
    const quint64 generation = ++m_generation;
    m_loading = true;
    m_error.reset();
    notify();

    const RequestBody body{{key("accessID"), accessId}};
    QJsonObject reply;
    std::exception_ptr failure;
    try {
        reply = co_await m_session->authenticated(endpoints::kContextSwitch, body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_disposed || generation != m_generation)
        co_return;

    if (!failure) {
        const auto active = Workspace::parse(reply.value(key("activeContext")));
        // The service must confirm the requested id as active. Otherwise the previous active
        // workspace stays and the error asks for a reload.
        if (active && active->accessId == accessId)
            m_active = active;
        else
            m_error = QStringLiteral("Çalışma alanı seçimi doğrulanamadı. Listeyi yenileyin.");
    } else {
        m_error = messageOf(failure,
                            QStringLiteral("Çalışma alanı seçilemedi. Listeyi yenileyin."));
    }
    m_loading = false;
    notify();
}

} // namespace orvane
