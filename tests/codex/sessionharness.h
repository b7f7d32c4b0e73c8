/*
 * The free functions build agent model entries and the standard scenario the fake agent answers
 * from. Harness owns the fake agent, the scripted cloud session, the stores and the tool server.
 * make wires them into CodexServiceParts, and started also awaits initialize. The destructor
 * awaits the service's shutdown before the parts it uses are destroyed.
 */
#pragma once

// One account's session service on the fake agent (tests/fakes/fakeagent, session mode) with
// everything it works with, and the scenario the agent answers from.
#include "fakeagentsession.h"
#include "scriptedcloudsession.h"
#include "sessionpart.h"

#include <codex/codexruntime.h>
#include <codex/codexservice.h>
#include <mirror/mirrortoolserver.h>
#include <storage/jsonconversationstore.h>
#include <storage/secureconnectionstatestore.h>

#include <fakes/memorysecurestore.h>
#include <testsupport.h>

#include <QJsonArray>

#include <chrono>
#include <memory>

namespace orvane::test {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each model's display name is its id in upper case, and each effort's description is the effort
// name.
inline QJsonObject model(const QString &id,
                         bool isDefault = false,
                         bool hidden = false,
                         const QString &defaultEffort = u"medium"_s,
                         const QStringList &efforts = {u"low"_s, u"medium"_s, u"high"_s})
{
    QJsonArray supported;
    for (const QString &effort : efforts)
        supported.append(QJsonObject{{u"reasoningEffort"_s, effort}, {u"description"_s, effort}});
    return QJsonObject{{u"model"_s, id},
                       {u"displayName"_s, id.toUpper()},
                       {u"isDefault"_s, isDefault},
                       {u"hidden"_s, hidden},
                       {u"defaultReasoningEffort"_s, defaultEffort},
                       {u"supportedReasoningEfforts"_s, supported}};
}

inline const QString kAuthUrl
        = u"https://auth.openai.com/oauth/authorize?client_id=x&originator=orvane_ai"_s;

inline QJsonObject chatGptAccount()
{
    return QJsonObject{{u"type"_s, u"chatgpt"_s},
                       {u"email"_s, u"kullanici@example.com"_s},
                       {u"planType"_s, u"plus"_s}};
}

// Three pages; a hidden model on the first; the default on the second.
inline QJsonArray modelPages()
{
    // gpt-c has an empty default effort and only the minimal effort.
    return QJsonArray{QJsonArray{model(u"gpt-a"_s), model(u"gpt-hidden"_s, false, true)},
                      QJsonArray{model(u"gpt-b"_s, true, false, u"high"_s)},
                      QJsonArray{model(u"gpt-c"_s, false, false, QString(), {u"minimal"_s})}};
}

inline QJsonObject standardScenario()
{
    return QJsonObject{
            {u"account"_s, chatGptAccount()},
            {u"models"_s, modelPages()},
            {u"login"_s, QJsonObject{{u"loginId"_s, u"login-1"_s}, {u"authUrl"_s, kAuthUrl}}}};
}

inline QStringList modelIds(const QList<QJsonObject> &models)
{
    QStringList ids;
    for (const QJsonObject &entry : models)
        ids.append(entry.value(u"model"_s).toString());
    return ids;
}

// A one-hour health interval keeps health checks out of a test's span; the crash step is shortened
// to 100 ms.
inline AgentConnection::Timings quickTimings()
{
    AgentConnection::Timings timings;
    timings.healthInterval = 1h;
    timings.crashStep = 100ms;
    return timings;
}

// One account's session service on the fake agent, with everything it works with.
struct Harness
{
    // Members are built in declaration order: agent comes first because runtime and conversations
    // use its paths, and memoryKeychain is built before connectionState, which falls back to it
    // when no keychain is given.
    explicit Harness(SecureStore *keychain = nullptr, QString accountId = u"42"_s)
        : memoryKeychain(std::make_unique<test::MemorySecureStore>())
        , runtime(agent.workingDirectory(), agent.agentHome(), agent.bridge())
        , conversations(agent.path(u"accounts/42/conversations.json"_s))
        , connectionState(keychain ? keychain : memoryKeychain.get(), std::move(accountId))
        , toolServer(nullptr, nullptr)
    {
        agent.setScenario(standardScenario());
        // The cloud starts signed in as user 42, so a service made from this harness sees a
        // signed-in session.
        cloud.signIn(u"42"_s);
    }
    ~Harness()
    {
        // Only a service that make created is shut down, with up to 30 s for it to finish.
        if (service)
            test::await(service->shutdown(), 30s);
    }

    CodexService &make(CodexServiceParts extra = {})
    {
        CodexServiceParts parts = std::move(extra);
        // A session given by the caller is kept; otherwise the harness's own cloud is used. The
        // runtime, stores, tool server, directory, account check and URL opener always come from
        // the harness.
        parts.session = parts.session ? parts.session : &cloud;
        parts.runtime = &runtime;
        parts.conversationStore = &conversations;
        parts.connectionStateStore = &connectionState;
        parts.toolServer = &toolServer;
        parts.workingDirectory = agent.workingDirectory();
        // currentAccount is read at each call, so a test can change it after the service exists.
        parts.isCurrentAccount = [this] { return currentAccount; };
        parts.openUrl = browser.opener();
        service = std::make_unique<CodexService>(std::move(parts));
        // The quick timings are paired with the runtime account's standard sign-in timeout.
        service->setTimings(quickTimings(), RuntimeAccount::kSignInTimeout);
        return *service;
    }
    CodexService &started(CodexServiceParts extra = {})
    {
        CodexService &made = make(std::move(extra));
        test::await(made.initialize(), 30s);
        return made;
    }

    // Ends the agent child the way a crash would.
    void crashAgent()
    {
        // Asks the fake agent to exit with code 9; the request fails as the child goes away, so
        // its CodexFailure is dropped.
        try {
            test::await(runtime.request(u"fake/exit"_s, QJsonObject{{u"code"_s, 9}}), 10s);
        } catch (const CodexFailure &) {
        }
    }
    void notifyFromAgent(const QString &method, const QJsonObject &params)
    {
        test::await(runtime.request(u"fake/notify"_s,
                                    QJsonObject{{u"method"_s, method}, {u"params"_s, params}}),
                    10s);
    }

    // The runtime and the stores are built from the agent's paths, so agent must stay declared
    // before them.
    test::FakeAgentSession agent;
    test::ScriptedCloudSession cloud;
    std::unique_ptr<test::MemorySecureStore> memoryKeychain;
    CodexRuntime runtime;
    JsonConversationStore conversations;
    SecureConnectionStateStore connectionState;
    MirrorToolServer toolServer;
    test::UrlRecorder browser;
    bool currentAccount = true;
    // Declared last, so the service is destroyed before the parts it points to.
    std::unique_ptr<CodexService> service;
};

} // namespace orvane::test
