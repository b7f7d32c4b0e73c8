#pragma once

#include <cloud/sessionrepository.h>
#include <core/securestore.h>
#include <mirror/mirrorsyncservice.h>

#include <signedincloud.h>

#include <QByteArray>
#include <QCborMap>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace orvane::test {

// The mirror sync against the real local cloud: devcloud on loopback, a signed-in session
// (plain@test.local, account 1, workspaces 11 and 12), the real keychain for the database
// keys and a temporary mirror directory. Admin helpers send exact JSON (3.0 stays a real).
class MirrorSyncBed final
{
public:
    static constexpr qint64 kAccount = 1;
    static constexpr qint64 kWorkspace = 11;
    static constexpr qint64 kOtherWorkspace = 12;

    MirrorSyncBed();
    ~MirrorSyncBed();

    // Starts devcloud and signs in; false (with a warning) when that failed.
    bool start();

    DevCloudFixture &cloud() { return m_account.cloud(); }
    SessionRepository &session() { return m_account.session(); }
    SecureStore &keychain() { return m_keychain; }
    QString mirrorDirectory() const { return m_dir.path() + QStringLiteral("/mirror"); }
    QString livePath(qint64 workspace = kWorkspace) const;

    // A service over the bed's session and keychain with short timings.
    std::unique_ptr<MirrorSyncService> makeService();
    static MirrorSyncTimings fastTimings();

    // Admin routes: the reply's data, read exactly; throws std::runtime_error on a refusal.
    QCborMap admin(const QByteArray &method, const QString &path, const QByteArray &body = {});
    void seed(qint64 workspace, qint64 rows, qint64 randomSeed = 7);
    void settings(qint64 workspace, const QByteArray &jsonMembers); // members without braces
    // Upserts a row with `dataJson` (exact JSON text); returns its event id.
    qint64 upsertRow(qint64 workspace,
                     const QString &table,
                     qint64 sourceID,
                     const QByteArray &dataJson);
    qint64 deleteRow(qint64 workspace, const QString &table, qint64 sourceID);
    qint64 addEvent(qint64 workspace,
                    const QString &entityType,
                    qint64 entityID,
                    qint64 entityVersion);
    qint64 mutate(qint64 workspace, qint64 count, qint64 randomSeed = 3);
    QCborMap changeSchema(qint64 workspace, const QByteArray &addColumnJson = {});
    QCborMap records(qint64 workspace);
    qint64 cloudLastEventID(qint64 workspace);
    // The devcloud request log of a path: {method, path, query: [[k, v]], body}.
    QJsonArray requests(const QString &path) { return m_account.cloud().requests(path); }

    // One line per live row ("table|sourceID|sourceVersion|canonical data"), sorted, from the
    // cloud and from the store file: equal lists mean the store holds exactly the cloud's rows.
    QStringList cloudRows(qint64 workspace);
    QStringList storeRows(const QString &path, qint64 workspace);
    QByteArray key(qint64 workspace);
    // Any statement on a store file through its own read-only connection.
    QList<QVariantList> fileRows(const QString &path, qint64 workspace, const QString &sql);

private:
    QByteArray send(const QByteArray &method, const QString &path, const QByteArray &body);

    QTemporaryDir m_dir;
    SignedInCloud m_account;
    KeychainSecureStore m_keychain; // the real one, for the database keys
};

// The progress reports a service publishes, in order.
class ProgressLog final
{
public:
    explicit ProgressLog(MirrorSyncService &service);
    const QList<MirrorSyncProgress> &reports() const { return m_reports; }
    QStringList titles() const;
    bool contains(MirrorSyncPhase phase) const;
    void clear() { m_reports.clear(); }

private:
    QList<MirrorSyncProgress> m_reports;
    std::unique_ptr<QObject> m_scope;
};

} // namespace orvane::test
