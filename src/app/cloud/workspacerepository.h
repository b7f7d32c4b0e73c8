#pragma once

#include <QJsonValue>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace orvane {

class CloudSession;

// One business workspace ("context") the account may act for.
struct Workspace
{
    qint64 accessId = 0;
    QString title;

    // A workspace object of the service: "accessID" whose text is an integer above 0, and
    // "title" (a default when absent). Nothing for anything else.
    static std::optional<Workspace> parse(const QJsonValue &value);
    friend bool operator==(const Workspace &, const Workspace &) = default;
};

// The account's workspaces and the one active at the service. Listens to the session: signing
// out or another user signing in empties it at once, and replies that arrive after such a
// change, a newer request or disposal are dropped. Emits `changed` after every state change.
class WorkspaceRepository final : public QObject
{
    Q_OBJECT
public:
    explicit WorkspaceRepository(CloudSession *session, QObject *parent = nullptr);
    ~WorkspaceRepository() override;

    const QList<Workspace> &workspaces() const { return m_workspaces; }
    const std::optional<Workspace> &activeWorkspace() const { return m_active; }
    bool loading() const { return m_loading; }
    bool loaded() const { return m_loaded; }
    const std::optional<QString> &error() const { return m_error; }

    // Refreshes the list and the active workspace; does nothing while loading, signed out or
    // disposed.
    QCoro::Task<void> load();
    // Makes a listed workspace the active one at the service.
    QCoro::Task<void> select(qint64 accessId);
    // Stops listening to the session; every later reply is dropped and nothing is notified.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void sessionChanged();
    void notify();

    CloudSession *m_session;
    QMetaObject::Connection m_sessionConnection;
    QList<Workspace> m_workspaces;
    std::optional<Workspace> m_active;
    bool m_loading = false;
    bool m_loaded = false;
    std::optional<QString> m_error;
    bool m_disposed = false;
    quint64 m_generation = 0;
    std::optional<QString> m_userId;
};

} // namespace orvane
