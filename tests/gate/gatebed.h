#pragma once

// The account gate's test bed: the real local cloud with the gate's seed, the real session
// repository on an in-memory keychain, and a per-account factory that builds a real session
// service on the fake agent (tests/fakes/fakeagent, session mode). The factory can be held,
// made to fail, and watched.
#include "../codex/fakeagentsession.h"

#include <cloud/sessionrepository.h>
#include <ui/accountgate.h>

#include <signedincloud.h>

#include <QPointer>

#include <functional>
#include <map>
#include <memory>

namespace orvane {
class CodexRuntime;
}

namespace orvane::test {

inline const QString kAyse = QStringLiteral("ayse@gate.test");
inline const QString kAysePassword = QStringLiteral("ayse-parola");
inline const QString kBora = QStringLiteral("bora@gate.test");
inline const QString kBoraPassword = QStringLiteral("bora-parola");

// The scenario of a connected agent: a ChatGPT account, one model, the 17 tools.
QJsonObject connectedScenario();

class GateBed final
{
public:
    // The gate's own seed unless another is named.
    explicit GateBed(const QString &seed = {});
    ~GateBed();
    GateBed(const GateBed &) = delete;
    GateBed &operator=(const GateBed &) = delete;

    // Starts the cloud; false when it did not come up.
    bool start();
    // Signs in through the repository and waits until it is signed in.
    bool signIn(const QString &email, const QString &password);

    AccountGate::ServiceFactory serviceFactory();
    AccountGate::PageFactory pageFactory();

    // The fake agent of an account (made on first use, kept until the bed goes).
    FakeAgentSession &agent(const QString &accountId);

    SignedInCloud account;
    DevCloudFixture &cloud;
    // Holds the session's tokens and the accounts' agent connection states.
    MemorySecureStore &keychain;
    SessionRepository *session = nullptr; // after start()

    // The account ids the factory was called for, in order.
    QStringList factoryCalls;
    // Called when the factory is called, before it builds anything.
    std::function<void(const QString &accountId)> onFactoryCall;
    // While set and unsettled, the factory waits for it after building.
    std::optional<Promise<void>> hold;
    // The factory throws.
    bool fail = false;
    // Every service the factory returned, in order.
    QList<QPointer<CodexService>> services;
    // The agent runtime of each service, in the same order.
    QList<QPointer<CodexRuntime>> runtimes;
    // The services the page factory was asked to show a page for.
    QList<QPointer<CodexService>> pages;

private:
    static QCoro::Task<std::unique_ptr<AccountGraph>> build(GateBed *bed, QString accountId);

    std::map<QString, std::unique_ptr<FakeAgentSession>> m_agents;
};

} // namespace orvane::test
