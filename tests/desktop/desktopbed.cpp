/*
 * Builds the desktop tests' fixtures. RecordedWorkRecords keeps run records in memory. agentModel
 * and agentScenario build the JSON answers the fake agent gives. DesktopBed joins a signed-in
 * cloud account, the fake agent and the real session service. start() must succeed before
 * service(), because service() reads the session that start() sets. notifyFromAgent and
 * askFromAgent drive the agent through the runtime's fake methods, and answersToAgent reads back
 * what the client replied. The destructor shuts the service down and waits for network replies
 * still in flight on the shared manager.
 */
#include "desktopbed.h"

#include <mirror/mirrorsyncservice.h>

#include <QNetworkReply>

using namespace std::chrono_literals;

namespace orvane::test {
namespace {

QString key(const char *name)
{
    // Latin-1 is enough because every key passed here is a plain ASCII literal.
    return QString::fromLatin1(name);
}

} // namespace

// The arguments are ignored. Each call takes the next id (1, 2, …) and notes the new run as
// "queued".
QCoro::Task<QJsonObject> RecordedWorkRecords::createRun(qint64,
                                                        const std::optional<QString> &,
                                                        const QString &)
{
    ++lastRun;
    statuses.append(key("queued"));
    co_return QJsonObject{{key("item"), QJsonObject{{key("id"), lastRun}}}};
}

// Echoes the given id and notes each status in order after "queued".
QCoro::Task<QJsonObject> RecordedWorkRecords::updateRun(qint64 runID,
                                                        const QString &status,
                                                        const std::optional<QString> &,
                                                        const std::optional<QString> &)
{
    statuses.append(status);
    co_return QJsonObject{{key("item"), QJsonObject{{key("id"), runID}}}};
}

// Activity is accepted and dropped.
QCoro::Task<QJsonObject> RecordedWorkRecords::recordRunActivity(const RunActivity &)
{
    co_return QJsonObject{};
}

// Returns the profiles as if saved unchanged.
QCoro::Task<QJsonArray> RecordedWorkRecords::saveModelProfiles(const QJsonArray &profiles)
{
    co_return QJsonArray(profiles);
}

// Every model offers the same three efforts with "medium" as its default. The display name is the
// id in upper case, so "gpt-a" shows as "GPT-A".
QJsonObject agentModel(const QString &id, bool isDefault)
{
    QJsonArray efforts;
    for (const char *effort : {"low", "medium", "high"})
        efforts.append(QJsonObject{
                {key("reasoningEffort"), key(effort)},
                {key("description"), QString(QStringLiteral("Düşünme: ") + key(effort))}});
    return QJsonObject{{key("model"), id},
                       {key("displayName"), id.toUpper()},
                       {key("isDefault"), isDefault},
                       {key("hidden"), false},
                       {key("defaultReasoningEffort"), key("medium")},
                       {key("supportedReasoningEfforts"), efforts}};
}

// The models list is a single array of both models, nested inside an outer array. "gpt-a" is the
// default model. The results map answers each agent method by its name.
QJsonObject agentScenario(const QString &threadId, const QString &turnId)
{
    const QJsonObject thread{{key("id"), threadId}, {key("turns"), QJsonArray{}}};
    return QJsonObject{
            {key("account"),
             QJsonObject{{key("type"), key("chatgpt")},
                         {key("email"), key("kullanici@example.com")},
                         {key("planType"), key("plus")}}},
            {key("models"),
             QJsonArray{QJsonArray{agentModel(key("gpt-a"), true), agentModel(key("gpt-b"))}}},
            {key("login"),
             QJsonObject{
                     {key("loginId"), key("login-1")},
                     {key("authUrl"), key("https://auth.openai.com/oauth/authorize?client_id=x")}}},
            {key("results"),
             QJsonObject{{key("thread/start"),
                          QJsonObject{{key("thread"), thread}, {key("model"), key("gpt-a")}}},
                         {key("thread/resume"), QJsonObject{{key("thread"), thread}}},
                         {key("turn/start"),
                          QJsonObject{{key("turn"), QJsonObject{{key("id"), turnId}}}}},
                         {key("turn/interrupt"), QJsonObject{}}}}};
}

QNetworkAccessManager *DesktopBed::network()
{
    // A function-local static, created once per process and parented to the application object, so
    // every bed shares it.
    static auto *network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

// `cloud` and `keychain` are references into `account`, which is why `account` is initialised
// first; the header declares the members in this order.
DesktopBed::DesktopBed()
    : account(DevCloudFixture::defaultSeed(), network())
    , cloud(account.cloud())
    , keychain(account.keychain())
{
    // Every bed starts with the default scenario ("thread-1", "turn-1"). Tests can replace it
    // later through agent.setScenario.
    agent.setScenario(agentScenario());
}

DesktopBed::~DesktopBed()
{
    // `codex` exists only after service() has been called. Its shutdown is given up to 30s.
    if (codex)
        test::await(codex->shutdown(), 30s);
    // Let the cloud calls still under way end while their objects exist.
    test::waitUntil([] { return DesktopBed::network()->findChildren<QNetworkReply *>().isEmpty(); },
                    3s);
}

bool DesktopBed::start(const QString &email, const QString &password)
{
    // On failure `session` stays null, so service() must not be called.
    if (!account.start(email, password))
        return false;
    session = &account.session();
    return true;
}

// The created and updated times are the same fixed instant, the status is "open", and there is no
// last-field value.
Conversation storedConversation(const QString &threadId, const QString &title, qint64 accessId)
{
    const QString when = key("2026-01-05T10:00:00.000Z");
    return Conversation{threadId, title, when, when, key("open"), accessId, std::nullopt};
}

CodexService &DesktopBed::service(const QList<Conversation> &stored)
{
    runtime = std::make_unique<CodexRuntime>(
            agent.workingDirectory(), agent.agentHome(), agent.bridge());
    conversations = std::make_unique<JsonConversationStore>(agent.path(key("conversations.json")));
    // With an empty list nothing is written, so the store starts with whatever its file holds.
    if (!stored.isEmpty())
        test::await(conversations->save(stored));
    connectionState = std::make_unique<SecureConnectionStateStore>(
            &keychain, session->userId().value_or(key("1")));
    toolServer = std::make_unique<MirrorToolServer>(nullptr, nullptr);
    CodexServiceParts parts;
    parts.session = session;
    parts.runtime = runtime.get();
    parts.conversationStore = conversations.get();
    parts.connectionStateStore = connectionState.get();
    parts.toolServer = toolServer.get();
    parts.workingDirectory = agent.workingDirectory();
    // Reads `session` each time it is called, so a later sign-out is seen.
    parts.isCurrentAccount = [this] { return session && session->signedIn(); };
    // URL opening always reports success and opens nothing.
    parts.openUrl = [](QUrl) -> QCoro::Task<bool> { co_return true; };
    parts.workRecords = &records;
    codex = std::make_unique<CodexService>(std::move(parts));
    // initialize() connects to the fake agent and is given up to 30s.
    test::await(codex->initialize(), 30s);
    return *codex;
}

void DesktopBed::notifyFromAgent(const QString &method, const QJsonObject &params)
{
    // "fake/notify" asks the fake agent to send `method` back to the client as a notification; the
    // call is given up to 10s.
    test::await(runtime->request(key("fake/notify"),
                                 QJsonObject{{key("method"), method}, {key("params"), params}}),
                10s);
}

void DesktopBed::askFromAgent(const QJsonValue &id,
                              const QString &method,
                              const QJsonObject &params)
{
    // "fake/serverRequest" makes the agent send the client a request with this id. The client's
    // reply is logged as a "reply" event.
    test::await(
            runtime->request(
                    key("fake/serverRequest"),
                    QJsonObject{{key("id"), id}, {key("method"), method}, {key("params"), params}}),
            10s);
}

QList<QJsonObject> DesktopBed::answersToAgent() const
{
    QList<QJsonObject> answers;
    // Each "reply" event holds the client's message under "message", kept in arrival order.
    for (const QJsonObject &entry : agent.events(key("reply")))
        answers.append(entry.value(key("message")).toObject());
    return answers;
}

} // namespace orvane::test
