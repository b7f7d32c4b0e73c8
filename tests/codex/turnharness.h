#pragma once

// The session service on the fake agent with a scripted cloud, signed in, workspace 7 active
// and a new conversation ("thread-1") open: the ground for the turn, event and approval tests.
// The agent's events are pushed by the test (fake/notify); its questions go out with
// fake/serverRequest and the client's answers are read from the agent's log.
#include "sessionharness.h"

#include "recordingworkrecords.h"

#include <QJsonArray>

namespace orvane::test {

inline const QString kThread = u"thread-1"_s;

struct TurnHarness : Harness
{
    // With a keychain and account id, the connection state lives there (a second harness over
    // the same ones is a restart).
    explicit TurnHarness(SecureStore *keychain = nullptr, QString accountId = u"42"_s)
        : Harness(keychain, std::move(accountId))
    {
        QJsonObject scenario = standardScenario();
        scenario.insert(
                u"results"_s,
                QJsonObject{{u"thread/start"_s,
                             QJsonObject{{u"thread"_s, QJsonObject{{u"id"_s, kThread}}},
                                         {u"model"_s, u"gpt-b"_s}}},
                            {u"turn/start"_s,
                             QJsonObject{{u"turn"_s, QJsonObject{{u"id"_s, u"turn-1"_s}}}}}});
        agent.setScenario(scenario);
        cloud.answer(u"/api/desktop/ai-agent/bootstrap"_s,
                     {{u"workspacePolicy"_s,
                       QJsonObject{{u"enabled"_s, true}, {u"sayEnabled"_s, true}}}});
        cloud.answer(u"/api/desktop/ai-agent/connections/save"_s,
                     {{u"item"_s, QJsonObject{{u"id"_s, 5}}}});
        cloud.answer(u"/api/desktop/ai-agent/contracts/current"_s,
                     {{u"contract"_s,
                       QJsonObject{{u"version"_s, 3}, {u"content"_s, u"Sözleşme metni"_s}}}});
        cloud.answer(u"/api/desktop/ai-agent/conversations/create"_s,
                     {{u"item"_s,
                       QJsonObject{{u"id"_s, 77},
                                   {u"data"_s, QJsonObject{{u"contractVersion"_s, 3}}}}}});
        cloud.answer(u"/api/desktop/ai-agent/conversations/update"_s,
                     {{u"item"_s, QJsonObject{{u"id"_s, 77}}}});
        cloud.answer(u"/api/desktop/ai-agent/messages/append"_s,
                     {{u"item"_s, QJsonObject{{u"id"_s, 1}}}});
    }

    // Started, workspace 7 active and a new conversation open.
    CodexService &ready()
    {
        CodexServiceParts parts;
        parts.workRecords = &records;
        CodexService &service = started(std::move(parts));
        service.setActiveAccessId(7);
        test::await(service.newConversation(), 30s);
        if (!service.conversation())
            qWarning("no conversation: %s", qPrintable(service.lastError().value_or(u"-"_s)));
        return service;
    }

    // Sends a prompt and waits for the turn to be running.
    void send(const QString &text) { test::await(service->send(text), 30s); }

    void notify(const QString &method, QJsonObject params)
    {
        if (!params.contains(u"threadId"_s))
            params.insert(u"threadId"_s, kThread);
        notifyFromAgent(method, params);
    }
    void delta(const QString &itemId, const QString &text)
    {
        notify(u"item/agentMessage/delta"_s, {{u"itemId"_s, itemId}, {u"delta"_s, text}});
    }
    void complete(QJsonObject turn)
    {
        if (!turn.contains(u"id"_s))
            turn.insert(u"id"_s, u"turn-1"_s);
        notify(u"turn/completed"_s, {{u"turn"_s, turn}});
    }

    // The agent asks the client; answered through `answers`.
    void ask(const QJsonValue &id, const QString &method, QJsonObject params)
    {
        if (!params.contains(u"threadId"_s))
            params.insert(u"threadId"_s, kThread);
        test::await(
                runtime.request(
                        u"fake/serverRequest"_s,
                        QJsonObject{{u"id"_s, id}, {u"method"_s, method}, {u"params"_s, params}}),
                10s);
    }
    // The client's answers to the agent's questions, in order (each {id, result}).
    QList<QJsonObject> answers() const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : agent.events(u"reply"_s))
            found.append(entry.value(u"message"_s).toObject());
        return found;
    }
    // The answers received by one agent child (by its process id).
    QList<QJsonObject> answersTo(qint64 pid) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &entry : agent.events(u"reply"_s)) {
            if (entry.value(u"pid"_s).toInteger() == pid)
                found.append(entry.value(u"message"_s).toObject());
        }
        return found;
    }
    qint64 agentPid() const
    {
        const auto starts = agent.events(u"start"_s);
        return starts.isEmpty() ? 0 : starts.last().value(u"pid"_s).toInteger();
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const ChatMessage &message : service->messages())
            texts.append(message.author + u": "_s + message.text);
        return texts;
    }

    RecordingWorkRecords records;
};

} // namespace orvane::test
