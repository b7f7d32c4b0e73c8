#pragma once

#include "fakechatgptbackend.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace orvane::test {

// A fresh agent home for the real CLI, signed in to the backend's test ChatGPT account:
// config.toml points the CLI at the fake backend, and the credential record sits in the
// session's Secret Service where the runtime's keyring store looks for it. The home lies
// outside $TMPDIR (the CLI refuses its helper links there). Removed, item included, with this
// object. Needs a D-Bus session with an unlocked keyring (scripts/lib/test-session).
class CodexAgentHome final
{
public:
    // Throws std::runtime_error when the home or the credentials cannot be set up.
    explicit CodexAgentHome(const FakeChatGptBackend &backend);
    ~CodexAgentHome();
    CodexAgentHome(const CodexAgentHome &) = delete;
    CodexAgentHome &operator=(const CodexAgentHome &) = delete;

    // A folder holding the agent home and the working directory; tests may put more there.
    QString root() const { return m_root.path(); }
    // CODEX_HOME.
    QString path() const;
    // The directory the agent runs in.
    QString workingDirectory() const;
    // The keyring account under which the CLI finds the credentials of this home.
    QString keyringAccount() const { return m_keyringAccount; }

    // The CLI's ChatGPT credential record for an account: unsigned tokens that expire in ten
    // years and were "refreshed" now, so the CLI never tries to refresh them.
    static QByteArray credentialRecord(const FakeChatGptBackend::Account &account);

    // The steps of the constructor for an agent home that exists already (the demo agent of
    // scripts/run): config.toml pointing at the backend, and the backend's account in the
    // session's Secret Service under the home's keyring account, which is returned. Throw
    // std::runtime_error.
    static void writeConfig(const QString &home, const FakeChatGptBackend &backend);
    static QString storeCredentials(const QString &home, const FakeChatGptBackend::Account &account);
    static void removeCredentials(const QString &keyringAccount);

private:
    static QString parentFolder();

    QTemporaryDir m_root;
    QString m_keyringAccount;
};

} // namespace orvane::test
