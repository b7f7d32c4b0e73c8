#pragma once

#include <codex/localmcpconfiguration.h>
#include <codex/runtimeaccount.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <functional>

namespace orvane::test {

// The fake agent in its session mode for one test (tests/fakes/fakeagent): the scenario file it
// answers from, which the test may rewrite at any time, and the log of every start, request
// and orderly exit. The runtime passes "--session FILE" to it through the tool bridge's
// arguments; ORVANE_CODEX_BINARY must name the fake agent.
class FakeAgentSession final
{
public:
    FakeAgentSession()
    {
        QDir().mkpath(workingDirectory());
        setScenario({});
    }

    QString scenarioPath() const { return m_dir.filePath(QStringLiteral("scenario.json")); }
    QString workingDirectory() const { return m_dir.filePath(QStringLiteral("session")); }
    QString agentHome() const { return m_dir.filePath(QStringLiteral("codex")); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

    LocalMcpConfiguration bridge() const
    {
        return {m_dir.filePath(QStringLiteral("no-bridge")),
                {QStringLiteral("--session"), scenarioPath()}};
    }

    void setScenario(const QJsonObject &scenario)
    {
        m_scenario = scenario;
        QFile file(scenarioPath() + QStringLiteral(".new"));
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(scenario).toJson(QJsonDocument::Compact));
        file.close();
        // Whole or not at all: the agent reads it while the test writes.
        QFile::remove(scenarioPath());
        QFile::rename(file.fileName(), scenarioPath());
    }
    void set(const QString &member, const QJsonValue &value)
    {
        QJsonObject scenario = m_scenario;
        scenario.insert(member, value);
        setScenario(scenario);
    }
    const QJsonObject &scenario() const { return m_scenario; }

    QList<QJsonObject> log() const
    {
        QList<QJsonObject> entries;
        QFile file(scenarioPath() + QStringLiteral(".log"));
        if (!file.open(QIODevice::ReadOnly))
            return entries;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                entries.append(document.object());
        }
        return entries;
    }
    QList<QJsonObject> events(const QString &event) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : log()) {
            if (entry.value(QStringLiteral("event")).toString() == event)
                found.append(entry);
        }
        return found;
    }
    // The requests of one method, in order.
    QList<QJsonObject> requests(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : events(QStringLiteral("request"))) {
            if (entry.value(QStringLiteral("method")).toString() == method)
                found.append(entry);
        }
        return found;
    }
    qsizetype starts() const { return events(QStringLiteral("start")).size(); }

private:
    QTemporaryDir m_dir;
    QJsonObject m_scenario;
};

// The browser opener of a test: records the addresses and answers with `result`.
struct UrlRecorder
{
    QList<QUrl> urls;
    bool result = true;
    // How long the browser takes to open an address.
    std::chrono::milliseconds delay{0};

    static QCoro::Task<bool> open(UrlRecorder *recorder, QUrl url)
    {
        recorder->urls.append(url);
        if (recorder->delay.count() > 0)
            co_await QCoro::sleepFor(recorder->delay);
        co_return recorder->result;
    }
    RuntimeAccount::UrlOpener opener()
    {
        return [this](QUrl url) { return open(this, std::move(url)); };
    }
};

} // namespace orvane::test
