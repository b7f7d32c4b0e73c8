/*
 * Builds the account gate's test fixture: a cloud account that starts signed out, one fake agent
 * per account id created on first use, and the two factories that AccountGate consumes. The
 * service factory runs build(), which records the call, may throw, and wires a real CodexService
 * onto that account's fake agent and the shared in-memory keychain. It then records the service
 * and its runtime, and may suspend on a held promise before handing the graph over. The page
 * factory records which service got a page. start() must succeed first, because build() reads the
 * session pointer it sets.
 */
#include "gatebed.h"

#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>

#include <testsupport.h>

#include <QJsonArray>
#include <QLabel>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace orvane::test {
namespace {

} // namespace

QJsonObject connectedScenario()
{
    // The model is the default, is not hidden, and its only supported reasoning effort is also its
    // default effort.
    const QJsonObject model{{u"model"_s, u"gpt-a"_s},
                            {u"displayName"_s, u"GPT A"_s},
                            {u"isDefault"_s, true},
                            {u"hidden"_s, false},
                            {u"defaultReasoningEffort"_s, u"medium"_s},
                            {u"supportedReasoningEfforts"_s,
                             QJsonArray{QJsonObject{{u"reasoningEffort"_s, u"medium"_s},
                                                    {u"description"_s, u"medium"_s}}}}};
    // The models entry holds an array whose single element is an inner array containing the one
    // model; login carries a login id and an authorization URL for the scenario.
    return QJsonObject{
            {u"account"_s,
             QJsonObject{{u"type"_s, u"chatgpt"_s},
                         {u"email"_s, u"codex@example.com"_s},
                         {u"planType"_s, u"plus"_s}}},
            {u"models"_s, QJsonArray{QJsonArray{model}}},
            {u"login"_s,
             QJsonObject{
                     {u"loginId"_s, u"login-1"_s},
                     {u"authUrl"_s,
                      u"https://auth.openai.com/oauth/authorize?client_id=x&originator=orvane_ai"_s}}}};
}

// cloud and keychain are references into account, so account must be initialised first; it is,
// because the header declares it before them.
GateBed::GateBed(const QString &seed)
    : account(seed.isEmpty() ? sourcePath(u"tests/gate/gate-seed.json"_s) : seed)
    , cloud(account.cloud())
    , keychain(account.keychain())
{}

GateBed::~GateBed() = default;

// On failure session stays nullptr, and build() would hand that null pointer to every service.
bool GateBed::start()
{
    if (!account.startSignedOut())
        return false;
    session = &account.session();
    return true;
}

bool GateBed::signIn(const QString &email, const QString &password)
{
    return account.signIn(email, password);
}

// operator[] inserts an empty pointer on the first lookup, so only the first call creates the
// agent and gives it the connected scenario. A test can therefore call setScenario before the gate
// builds, and build() reuses that agent with the test's scenario.
FakeAgentSession &GateBed::agent(const QString &accountId)
{
    std::unique_ptr<FakeAgentSession> &agent = m_agents[accountId];
    if (!agent) {
        agent = std::make_unique<FakeAgentSession>();
        agent->setScenario(connectedScenario());
    }
    return *agent;
}

// The lambda captures this, so the bed must outlive any gate holding the factory.
AccountGate::ServiceFactory GateBed::serviceFactory()
{
    return [this](QString accountId) { return build(this, std::move(accountId)); };
}

AccountGate::PageFactory GateBed::pageFactory()
{
    // The service is recorded before the widget exists. Tests find the returned label by its
    // object name.
    return [this](AccountGraph &graph) -> QWidget * {
        pages.append(graph.session());
        auto *page = new QLabel(u"Masaüstü"_s);
        page->setObjectName(u"desktopPage"_s);
        return page;
    };
}

// accountId is taken by value so that it lives in the coroutine frame across the suspension on
// hold.
QCoro::Task<std::unique_ptr<AccountGraph>> GateBed::build(GateBed *bed, QString accountId)
{
    // The call is recorded before the fail check, so a failed attempt still appears in
    // factoryCalls.
    bed->factoryCalls.append(accountId);
    if (bed->onFactoryCall)
        bed->onFactoryCall(accountId);
    // Nothing has been created yet, so a failed attempt adds no service or runtime.
    if (bed->fail)
        throw StateError(u"kurulamadı"_s);

    FakeAgentSession &agent = bed->agent(accountId);
    // What the session service of one test account works with.
    AccountParts graph;
    graph.runtime = std::make_unique<CodexRuntime>(
            agent.workingDirectory(), agent.agentHome(), agent.bridge());
    graph.runtime->setStopTimeouts(2s, 1s);
    graph.conversations = std::make_unique<JsonConversationStore>(
            agent.path(u"conversations.json"_s));
    // Each account's connection state is keyed by its id in the one shared keychain.
    graph.connectionState = std::make_unique<SecureConnectionStateStore>(&bed->keychain,
                                                                         accountId);
    graph.toolServer = std::make_unique<MirrorToolServer>(nullptr, nullptr);
    CodexServiceParts parts;
    // parts receives non-owning pointers into graph; moving the unique_ptrs into AccountGraph
    // keeps the pointees where they are, so these pointers stay valid.
    parts.session = bed->session;
    parts.runtime = graph.runtime.get();
    parts.conversationStore = graph.conversations.get();
    parts.connectionStateStore = graph.connectionState.get();
    parts.toolServer = graph.toolServer.get();
    parts.workingDirectory = agent.workingDirectory();
    SessionRepository *session = bed->session;
    // The check is true only while signed in as this account; after a switch to account 12, the
    // service for 11 sees false.
    parts.isCurrentAccount = [session, accountId] {
        return session->signedIn() && session->userId() == accountId;
    };
    parts.openUrl = [](QUrl) -> QCoro::Task<bool> { co_return true; };
    graph.session = std::make_unique<CodexService>(std::move(parts));
    // The raw pointers are taken before graph is moved from, because graph's members are null
    // after the move.
    CodexService *service = graph.session.get();
    CodexRuntime *runtime = graph.runtime.get();
    auto built = std::make_unique<AccountGraph>(accountId, std::move(graph));
    AgentConnection::Timings timings;
    // With a one-hour health interval, no periodic health check falls inside a test.
    timings.healthInterval = 1h;
    timings.crashStep = 100ms;
    service->setTimings(timings, RuntimeAccount::kSignInTimeout);
    // The service is appended before the hold, so a test that waits for services.size() == 1 knows
    // the build is suspended.
    bed->services.append(service);
    bed->runtimes.append(runtime);

    // An already resolved hold does not suspend. The promise is copied first, so the awaited
    // object does not depend on the optional member, which a test may reassign.
    if (bed->hold && !bed->hold->isSettled()) {
        const Promise<void> hold = *bed->hold;
        co_await hold;
    }
    co_return std::move(built);
}

} // namespace orvane::test
