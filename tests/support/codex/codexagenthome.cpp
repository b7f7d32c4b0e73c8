/*
 * Sets up an agent home for the real CLI. It creates a temporary folder under the build tree
 * holding the home and a working directory, and writes a config.toml that points at the fake
 * backend. It then stores a credential record with the secret-tool command in the session's Secret
 * Service. The keyring account the record is filed under is kept so the destructor can clear it;
 * the temporary folder is removed with the object. The static steps also serve homes that already
 * exist.
 */
#include "codexagenthome.h"

#include "realcodex.h"

#include <core/json.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace orvane::test {
namespace {

// URL-safe base64 without padding, the encoding each of a token's three parts uses.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray unsignedToken(const QJsonObject &claims)
{
    // Builds header.claims.signature with an unsigned header and a fixed placeholder signature, so
    // the token parses but carries no real signature.
    return base64Url(R"({"alg":"none","typ":"JWT"})") + '.' + base64Url(json::compact(claims)) + '.'
           + base64Url("fake-signature");
}

// Sends input on standard input and reports success only for a normal exit with code 0; it allows
// 10 s to start and 20 s to finish, then kills the process and waits up to 5 s more.
bool runTool(const QString &program, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    // Closing standard input lets the tool see the end of its input instead of waiting for more.
    process.closeWriteChannel();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

QString CodexAgentHome::parentFolder()
{
    // The build tree, not $TMPDIR: see the class comment.
    QString base = qEnvironmentVariable("ORVANE_BINARY_DIR");
    // The environment variable wins over the build-time default.
    if (base.isEmpty())
        base = QStringLiteral(ORVANE_CODEX_HARNESS_BINARY_ROOT);
    const QString parent = base + u"/test-agent-homes"_s;
    QDir().mkpath(parent);
    return parent;
}

// QTemporaryDir replaces the trailing XXXXXX with random characters, so each home gets its own
// folder.
CodexAgentHome::CodexAgentHome(const FakeChatGptBackend &backend)
    : m_root(parentFolder() + u"/home-XXXXXX"_s)
{
    // The folders are created before the credentials are stored because the keyring account is
    // derived from the home's canonical path, which is empty for a path that does not exist.
    if (!m_root.isValid() || !QDir().mkpath(path()) || !QDir().mkpath(workingDirectory()))
        throw std::runtime_error("cannot create an agent home");
    writeConfig(path(), backend);
    // Set only after storing succeeded, so the destructor never clears an account this object did
    // not file.
    m_keyringAccount = storeCredentials(path(), backend.account());
}

CodexAgentHome::~CodexAgentHome()
{
    if (!m_keyringAccount.isEmpty())
        removeCredentials(m_keyringAccount);
}

void CodexAgentHome::writeConfig(const QString &home, const FakeChatGptBackend &backend)
{
    // WriteOnly truncates, so an existing config.toml is replaced.
    QFile config(home + u"/config.toml"_s);
    if (!config.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write config.toml");
    // Two origins on purpose: with one, the CLI sends model calls to the account's workspace
    // origin instead of openai_base_url.
    config.write(u"chatgpt_base_url = \"%1\"\nopenai_base_url = \"%2\"\n"_s
                     .arg(backend.chatgptBaseUrl(), backend.openaiBaseUrl())
                     .toUtf8());
}

QString CodexAgentHome::storeCredentials(const QString &home, const FakeChatGptBackend::Account &account)
{
    // The CLI's keyring store files a home's credentials under the digest of its real path.
    const QByteArray realPath = QFile::encodeName(QFileInfo(home).canonicalFilePath());
    // The account is cli| followed by the first 16 hex digits of the SHA-256 of the real path, so
    // the same folder reached through a symlink maps to the same account.
    const QString keyringAccount =
        u"cli|"_s + QString::fromLatin1(QCryptographicHash::hash(realPath, QCryptographicHash::Sha256).toHex().left(16));
    // Checked before the store, so a missing session fails with a clear message instead of a
    // secret-tool error.
    if (!realcodex::waitForSecretService())
        throw std::runtime_error("no Secret Service: run inside scripts/lib/test-session");
    if (!runTool(u"secret-tool"_s,
                 {u"store"_s, u"--label"_s, keyringAccount + u"@Codex Auth:default (keyring v3.6.3)"_s,
                  u"application"_s, u"rust-keyring"_s, u"service"_s, u"Codex Auth"_s, u"target"_s, u"default"_s,
                  u"username"_s, keyringAccount},
                 credentialRecord(account)))
        throw std::runtime_error("secret-tool could not store the agent credentials");
    return keyringAccount;
}

void CodexAgentHome::removeCredentials(const QString &keyringAccount)
{
    // The result is ignored, so a failed removal leaves the item behind without an error.
    runTool(u"secret-tool"_s, {u"clear"_s, u"application"_s, u"rust-keyring"_s, u"service"_s, u"Codex Auth"_s,
                               u"username"_s, keyringAccount});
}

QString CodexAgentHome::path() const
{
    return m_root.filePath(u"codex"_s);
}

QString CodexAgentHome::workingDirectory() const
{
    return m_root.filePath(u"session"_s);
}

QByteArray CodexAgentHome::credentialRecord(const FakeChatGptBackend::Account &account)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 issued = now.toSecsSinceEpoch();
    // 3650 days, i.e. 315,360,000 seconds after issue.
    const qint64 expires = issued + qint64(3650) * 24 * 3600;
    const QJsonObject authClaims{{u"chatgpt_plan_type"_s, account.plan},
                                 {u"chatgpt_account_id"_s, account.accountId},
                                 {u"chatgpt_user_id"_s, account.userId},
                                 {u"user_id"_s, account.userId}};
    QJsonObject access{{u"iss"_s, u"https://auth.example.invalid"_s},
                       {u"sub"_s, u"test-subject"_s},
                       {u"iat"_s, issued},
                       {u"exp"_s, expires},
                       {u"https://api.openai.com/auth"_s, authClaims}};
    // The identity token carries the access claims plus the two email fields.
    QJsonObject identity = access;
    identity.insert(u"email"_s, account.email);
    identity.insert(u"email_verified"_s, true);
    const QJsonObject record{
        {u"auth_mode"_s, u"chatgpt"_s},
        {u"OPENAI_API_KEY"_s, QJsonValue::Null},
        {u"tokens"_s, QJsonObject{{u"id_token"_s, QString::fromLatin1(unsignedToken(identity))},
                                  {u"access_token"_s, QString::fromLatin1(unsignedToken(access))},
                                  {u"refresh_token"_s, u"fake-refresh-token-not-real"_s},
                                  {u"account_id"_s, account.accountId}}},
        {u"last_refresh"_s, now.toString(u"yyyy-MM-dd'T'HH:mm:ss.zzz'000Z'"_s)},
    };
    return json::compact(record);
}

} // namespace orvane::test
