#include "turnstarter.h"

#include "codexruntime.h"
#include "codexservice.h"
#include "conversationlifecycle.h"
#include "localruns.h"
#include "orvanetoolcheck.h"
#include "spokenoutput.h"
#include "turnintent.h"
#include "turntext.h"

#include <cloud/authcontract.h>
#include <cloudsync/cloudconversationsync.h>
#include <core/failure.h>
#include <core/timetext.h>
#include <ports/toolservercontrol.h>

#include <QJsonArray>
#include <QPointer>

namespace orvane {
namespace {

bool isReadOnly(const Conversation &conversation)
{
    return conversation.status == u"archived" || conversation.status == u"closed";
}

} // namespace

TurnStarter::TurnStarter(CodexService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

bool TurnStarter::maySend(const QString &text) const
{
    const Conversation *open = m_service.conversation();
    return m_service.connected() && !m_service.m_running && open && !isReadOnly(*open)
           && !text.trimmed().isEmpty();
}

QCoro::Task<void> TurnStarter::send(QString text, std::optional<QString> displayText)
{
    QPointer self(this);
    if (!maySend(text))
        co_return;
    const QString threadId = *m_service.m_openConversationId;
    co_await m_service.m_lifecycle->applyCurrentContract(threadId);
    if (!self || m_service.m_disposed || m_service.m_running
        || m_service.m_openConversationId != threadId)
        co_return;
    co_await start(threadId, text, displayText);
}

QCoro::Task<void> TurnStarter::start(QString threadId,
                                     QString text,
                                     std::optional<QString> displayText)
{
    QPointer self(this);
    const auto gone = [&] { return !self || m_service.m_disposed; };
    const auto accessId = m_service.m_activeAccessId;
    const QString prompt = text.trimmed();
    const QString display = displayText ? displayText->trimmed() : prompt;

    const bool systemJob = turnintent::isSystemJob(prompt);
    const turnintent::Intent intent = turnintent::detect(
            prompt, m_service.m_systemJobThreads.contains(threadId));
    const bool explicitIntent = intent != turnintent::Intent::none;
    if (explicitIntent) {
        // The action tools must be there for this turn.
        const QString reload = QStringLiteral("config/mcpServer/reload");
        co_await m_service.m_runtime->request(reload, QJsonObject());
        if (gone())
            co_return;
        co_await OrvaneToolCheck::ensure(m_service.m_runtime);
        if (gone() || m_service.m_running || m_service.m_openConversationId != threadId)
            co_return;
    }
    const QString agentText = turnintent::agentText(intent, prompt);

    ToolServerControl *toolServer = m_service.m_toolServer;
    toolServer->setExplicitIntent(explicitIntent);
    if (!systemJob)
        toolServer->bindJobAutomation(std::nullopt);
    m_service.m_spoken->markLocalTurn(threadId);

    bool titled = false;
    if (Conversation *conversation = m_service.findConversation(threadId);
        conversation && conversation->title == u"Yeni konuşma") {
        conversation->title = turntext::firstCodePoints(display, kTitleLength);
        titled = true;
        m_service.notify();
    }

    // From here on a failure must leave nothing of the turn behind.
    try {
        if (!accessId)
            throw AuthFailure(QStringLiteral("Önce bir Orvane çalışma alanı seçin."));
        CloudConversationSync *sync = m_service.m_conversationSync;
        if (!sync)
            throw AuthFailure(QStringLiteral("Orvane konuşma bağlantısı geçersiz."));
        // Earlier turns reach the cloud before this one's message.
        co_await sync->completionsSettled();
        if (gone())
            co_return;
        const CloudConversationRecord record
                = co_await m_service.m_lifecycle->ensureCloudConversation(threadId, *accessId);
        if (gone())
            co_return;
        if (record.conversationID <= 0 || record.connectionID <= 0)
            throw AuthFailure(QStringLiteral("Orvane konuşma bağlantısı geçersiz."));
        if (titled) {
            const Conversation *conversation = m_service.findConversation(threadId);
            const QJsonObject body{
                    {QStringLiteral("accessID"), *accessId},
                    {QStringLiteral("idempotencyKey"),
                     CloudConversationSync::writeKey(QStringLiteral("conversation-title"),
                                                     *accessId)},
                    {QStringLiteral("conversationID"), record.conversationID},
                    {QStringLiteral("title"), conversation ? conversation->title : display}};
            co_await sync->write(endpoints::kConversationsUpdate, body);
            if (gone())
                co_return;
        }
        const auto model = m_service.m_models->model();
        CloudMessage message;
        message.accessId = *accessId;
        message.conversationID = record.conversationID;
        message.role = QStringLiteral("user");
        message.content = display;
        message.status = QStringLiteral("completed");
        message.model = model;
        co_await sync->appendMessage(message);
        if (gone())
            co_return;

        CloudTurn cloudTurn;
        cloudTurn.threadId = threadId;
        cloudTurn.accessId = *accessId;
        cloudTurn.connectionID = record.connectionID;
        cloudTurn.conversationID = record.conversationID;
        cloudTurn.model = model;
        m_service.m_cloudTurn = cloudTurn;

        if (!systemJob) {
            const QString profile = sync->selectedModelProfileID().value_or(QString());
            co_await m_service.m_runs->start(
                    record.conversationID, profile, display, m_service.m_messages.size());
            if (gone())
                co_return;
        }

        m_service.m_running = true;
        m_service.notify();

        QJsonObject params = m_service.turnPermissionConfiguration();
        params.insert(QStringLiteral("threadId"), threadId);
        params.insert(QStringLiteral("input"),
                      QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                             {QStringLiteral("text"), agentText}}});
        if (model)
            params.insert(QStringLiteral("model"), *model);
        if (const auto effort = m_service.m_models->effort())
            params.insert(QStringLiteral("effort"), *effort);
        const QString method = QStringLiteral("turn/start");
        const QJsonObject result = co_await m_service.m_runtime->request(method, params);
        if (gone())
            co_return;
        const QString turnId = result.value(QLatin1StringView("turn"))
                                       .toObject()
                                       .value(QLatin1StringView("id"))
                                       .toString();
        // The turn may have started, streamed and even completed before this reply came.
        if (m_service.m_running && !turnId.isEmpty())
            m_service.m_currentTurnId = turnId;
        if (m_service.m_cloudTurn && m_service.m_cloudTurn->threadId == threadId
            && !m_service.m_cloudTurn->turnId && !turnId.isEmpty())
            m_service.m_cloudTurn->turnId = turnId;
        if (Conversation *conversation = m_service.findConversation(threadId))
            conversation->updatedAt = nowIsoUtc();
        m_service.saveConversationsLater();
    } catch (...) {
        if (!gone())
            rollBack(threadId);
        throw;
    }
}

void TurnStarter::rollBack(const QString &threadId)
{
    m_service.m_toolServer->setExplicitIntent(false);
    m_service.m_running = false;
    if (m_service.m_cloudTurn && m_service.m_cloudTurn->threadId == threadId)
        m_service.m_cloudTurn.reset();
    m_service.m_spoken->endLocalTurn(threadId);
    m_service.m_runs->finish(QStringLiteral("failed"));
}

QCoro::Task<void> TurnStarter::interrupt()
{
    QPointer self(this);
    const Conversation *open = m_service.conversation();
    if (!open || !m_service.m_currentTurnId)
        co_return;
    const QJsonObject params{{QStringLiteral("threadId"), open->id},
                             {QStringLiteral("turnId"), *m_service.m_currentTurnId}};
    const QString method = QStringLiteral("turn/interrupt");
    co_await m_service.m_runtime->request(method, params);
    if (!self || m_service.m_disposed)
        co_return;
    m_service.m_runs->finish(QStringLiteral("cancelled"));
}

} // namespace orvane
