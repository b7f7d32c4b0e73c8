/*
 * Builds the cloud sync test environment: a SignedInCloud on devcloud, a keychain wrapper whose
 * reads and writes can be made to throw, and a random keychain account id under which the
 * connection state is stored. makeRig creates a CloudSyncTestHost and a CloudConversationSync over
 * these shared pieces, so a second rig with the same id reads what the first one stored, as after
 * a restart. reset() gives each test a new id, no faults, both workspaces enabled and a cleared
 * request log. The other helpers call devcloud's admin routes or read its request log, and throw
 * std::runtime_error when an admin call does not answer 200.
 */
#include "cloudsyncbed.h"

#include <core/securerandom.h>
#include <testsupport.h>

#include <QJsonDocument>

#include <stdexcept>

namespace orvane::test {
namespace {

QString text(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

QCoro::Task<std::optional<QString>> SwitchableKeychain::read(QString service, QString key)
{
    // The flag is checked on every call, so a test can switch it between operations; the
    // SecureStoreError reaches the caller where it awaits the read.
    if (failReads)
        throw SecureStoreError(QStringLiteral("test keychain: read refused"));
    co_return co_await m_keychain.read(service, key);
}

QCoro::Task<void> SwitchableKeychain::write(QString service, QString key, QString value)
{
    if (failWrites)
        throw SecureStoreError(QStringLiteral("test keychain: write refused"));
    co_await m_keychain.write(service, key, value);
}

QCoro::Task<void> SwitchableKeychain::remove(QString service, QString key)
{
    // Removal has no failure switch and always goes to the real keychain.
    co_await m_keychain.remove(service, key);
}

// The random suffix keeps keychain entries apart per bed, so state left by other beds or runs is
// never read.
CloudSyncBed::CloudSyncBed()
    : m_accountId(QStringLiteral("cloudsync-") + secureRandomHex(12))
{}

CloudSyncBed::~CloudSyncBed() = default;

bool CloudSyncBed::start()
{
    return m_account.start();
}

void CloudSyncBed::reset()
{
    // With a new account id the next read finds no stored connection state, so the previous test's
    // state is left behind without having to delete it.
    m_accountId = QStringLiteral("cloudsync-") + secureRandomHex(12);
    m_keychain.failReads = false;
    m_keychain.failWrites = false;
    m_account.cloud().clearFaults();
    setPolicy(kWorkspace, true, true);
    setPolicy(kOtherWorkspace, true, true);
    // Cleared last, so the admin calls above do not show up in the test's request counts.
    m_account.cloud().resetRequests();
}

CloudSyncRig CloudSyncBed::makeRig(WorkRecords *workRecords, TurnUsageRecorder *usage)
{
    CloudSyncRig rig;
    rig.host = std::make_unique<CloudSyncTestHost>(&m_keychain, m_accountId);
    rig.host->active = kWorkspace;
    rig.host->account = QJsonObject{{text("email"), text("ajan@test.local")},
                                    {text("planType"), text("plus")}};
    rig.sync = std::make_unique<CloudConversationSync>(
            rig.host.get(), &m_account.session(), workRecords, usage);
    return rig;
}

ConnectionState CloudSyncBed::storedState()
{
    SecureConnectionStateStore store(&m_keychain, m_accountId);
    ConnectionState state;
    // When nothing is stored, the caller gets a default-constructed ConnectionState.
    if (const auto stored = await(store.read()))
        state.merge(*stored);
    return state;
}

void CloudSyncBed::setPolicy(qint64 accessId, bool enabled, bool sayEnabled)
{
    const QJsonObject reply = m_account.cloud().call("POST",
                                                     text("/__admin/agent/policy"),
                                                     QJsonObject{{text("accessID"), accessId},
                                                                 {text("enabled"), enabled},
                                                                 {text("sayEnabled"), sayEnabled}});
    // Any answer other than 200 throws, which aborts the calling test.
    if (reply.value(text("status")).toInt() != 200)
        throw std::runtime_error("devcloud refused the policy change");
}

QJsonObject CloudSyncBed::stored(qint64 accessId)
{
    const QJsonObject reply = m_account.cloud().call(
            "GET", text("/__admin/conversations?accessID=") + QString::number(accessId));
    if (reply.value(text("status")).toInt() != 200)
        throw std::runtime_error("devcloud did not list the stored records");
    // The admin reply wraps the HTTP answer: the status sits at the top, the service's envelope
    // under body, and the records under its data.
    return reply.value(text("body")).toObject().value(text("data")).toObject();
}

QJsonObject CloudSyncBed::conversation(qint64 accessId, qint64 conversationID)
{
    // Scans linearly and returns an empty object when no conversation has the id, which in turn
    // makes messageContents an empty list.
    for (const QJsonValue &item : stored(accessId).value(text("conversations")).toArray()) {
        if (item.toObject().value(text("id")).toInteger() == conversationID)
            return item.toObject();
    }
    return {};
}

QStringList CloudSyncBed::messageContents(qint64 accessId, qint64 conversationID)
{
    QStringList contents;
    const QJsonArray messages
            = conversation(accessId, conversationID).value(text("messages")).toArray();
    for (const QJsonValue &message : messages)
        contents.append(message.toObject().value(text("content")).toString());
    return contents;
}

QStringList CloudSyncBed::sentKeys(const QString &path)
{
    QStringList keys;
    for (const QJsonValue &request : m_account.cloud().requests(path)) {
        const QJsonValue body = request.toObject().value(text("body"));
        // The request log keeps a body either as parsed JSON or as raw text. Text that does not
        // parse gives an empty object, so an empty key is appended for that request.
        const QJsonObject object
                = body.isObject() ? body.toObject()
                                  : QJsonDocument::fromJson(body.toString().toUtf8()).object();
        keys.append(object.value(text("idempotencyKey")).toString());
    }
    return keys;
}

void CloudSyncBed::fail(const QString &path, int count, int status, const QString &code)
{
    QJsonObject fault{{text("path"), path}, {text("count"), count}};
    // Status 0 means the connection is dropped, so no status, code or message is set; otherwise
    // the code defaults to empty.
    if (status == 0) {
        fault.insert(text("drop"), true);
    } else {
        fault.insert(text("status"), status);
        fault.insert(text("code"), code);
        fault.insert(text("message"), QStringLiteral("Sunucu şu anda yanıt veremiyor."));
    }
    m_account.cloud().injectFault(fault);
}

} // namespace orvane::test
