#pragma once

// One signed-in account for the desktop page's tests: the local cloud stand-in with a real
// cloud session signed in to it, and the account's real session service on the fake agent
// (tests/fakes/fakeagent, session mode) with that session as its cloud.
#include <fakeagentsession.h>

#include <cloud/sessionrepository.h>
#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <ports/workrecords.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>

#include <signedincloud.h>
#include <testsupport.h>

#include <QJsonArray>
#include <QNetworkAccessManager>

#include <memory>

namespace orvane::test {

// The cloud's run records as the session service writes them, kept here: each run gets the
// next id, each step is noted. (The real records go through the mirror's agent node, which
// these tests do not register.)
class RecordedWorkRecords final : public WorkRecords
{
public:
    QCoro::Task<QJsonObject> createRun(qint64,
                                       const std::optional<QString> &,
                                       const QString &) override;
    QCoro::Task<QJsonObject> updateRun(qint64 runID,
                                       const QString &status,
                                       const std::optional<QString> &,
                                       const std::optional<QString> &) override;
    QCoro::Task<QJsonObject> recordRunActivity(const RunActivity &activity) override;
    QCoro::Task<QJsonArray> saveModelProfiles(const QJsonArray &profiles) override;

    qint64 lastRun = 0;
    QStringList statuses;
};

// A conversation of the workspace as the list keeps it.
Conversation storedConversation(const QString &threadId,
                                const QString &title,
                                qint64 accessId = 11);
// An agent model as "model/list" lists it.
QJsonObject agentModel(const QString &id, bool isDefault = false);
// The fake agent's answers for a signed-in agent with two models that can start threads and
// turns ("thread/start" answers `threadId`, "turn/start" answers `turnId`).
QJsonObject agentScenario(const QString &threadId = QStringLiteral("thread-1"),
                          const QString &turnId = QStringLiteral("turn-1"));

struct DesktopBed
{
    DesktopBed();
    ~DesktopBed();

    // Starts the cloud stand-in and signs in; false when the stand-in did not come up.
    bool start(const QString &email = QStringLiteral("plain@test.local"),
               const QString &password = QStringLiteral("plain-password"));
    // Builds the session service and initialises it (the agent connects), with these
    // conversations in its list.
    CodexService &service(const QList<Conversation> &conversations = {});
    // A notification of the agent, as if it came on its own.
    void notifyFromAgent(const QString &method, const QJsonObject &params);
    // A request of the agent to the client (an approval); its answer lands in the agent's log.
    void askFromAgent(const QJsonValue &id, const QString &method, const QJsonObject &params);
    // The client's answers to the agent's requests, in order.
    QList<QJsonObject> answersToAgent() const;

    // One HTTP client for the whole test run: requests still in flight when a test's objects
    // go must not lose their replies under them.
    static QNetworkAccessManager *network();
    SignedInCloud account;
    DevCloudFixture &cloud;
    // Holds the session's tokens and the agent connection state.
    MemorySecureStore &keychain;
    SessionRepository *session = nullptr; // after start()
    FakeAgentSession agent;
    std::unique_ptr<CodexRuntime> runtime;
    std::unique_ptr<JsonConversationStore> conversations;
    std::unique_ptr<SecureConnectionStateStore> connectionState;
    std::unique_ptr<MirrorToolServer> toolServer;
    RecordedWorkRecords records;
    std::unique_ptr<CodexService> codex;
};

} // namespace orvane::test
