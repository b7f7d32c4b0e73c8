#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

class QProcess;

namespace orvane::test {

// The fake ChatGPT backend and model API on two loopback ports (fake_chatgpt_backend.py): the
// real agent CLI signs in against it and runs whole turns offline. Every request it saw is in
// requests(). The server process ends with this object.
class FakeChatGptBackend final
{
public:
    // The ChatGPT account the seeded credentials and the backend agree on.
    struct Account
    {
        QString email = QStringLiteral("test@example.com");
        QString plan = QStringLiteral("plus");
        QString accountId = QStringLiteral("00000000-0000-4000-8000-000000000001");
        QString userId = QStringLiteral("user-test0000000000000001");
    };

    FakeChatGptBackend();
    explicit FakeChatGptBackend(Account account);
    ~FakeChatGptBackend();
    FakeChatGptBackend(const FakeChatGptBackend &) = delete;
    FakeChatGptBackend &operator=(const FakeChatGptBackend &) = delete;

    // Starts the server and waits until both ports listen. Throws std::runtime_error.
    void start(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void stop();
    bool isRunning() const;

    const Account &account() const { return m_account; }
    quint16 backendPort() const { return m_backendPort; }
    quint16 modelPort() const { return m_modelPort; }
    // The values for the agent home's config.toml.
    QString chatgptBaseUrl() const;
    QString openaiBaseUrl() const;

    QString logPath() const;
    // Every request so far: {port, method, path, headers, status, body?, reply?, …}.
    QList<QJsonObject> requests() const;
    // Only the model calls (POST …/responses on the model port).
    QList<QJsonObject> modelRequests() const;

private:
    Account m_account;
    QTemporaryDir m_directory;
    std::unique_ptr<QProcess> m_process;
    quint16 m_backendPort = 0;
    quint16 m_modelPort = 0;
};

} // namespace orvane::test
