#include "turnevents.h"

#include "codexservice.h"
#include "localruns.h"
#include "messagelist.h"
#include "spokenoutput.h"
#include "turntext.h"

#include <cloudsync/cloudconversationsync.h>
#include <core/diagnostics.h>
#include <core/safefailure.h>
#include <ports/toolservercontrol.h>

#include <QJsonArray>
#include <QStringList>

namespace orvane {
namespace {

QString stringOf(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toString();
}

} // namespace

TurnEvents::TurnEvents(CodexService &service, QObject *parent)
    : QObject(parent)
    , m_service(service)
{}

bool TurnEvents::cloudTurnBelongsTo(const QString &threadId) const
{
    return m_service.m_cloudTurn && m_service.m_cloudTurn->threadId == threadId;
}

void TurnEvents::handle(const QString &method, const QJsonObject &params)
{
    const QString threadId = stringOf(params, QLatin1StringView("threadId"));
    const bool current = !threadId.isEmpty() && m_service.m_openConversationId == threadId;
    if (!current && (threadId.isEmpty() || !cloudTurnBelongsTo(threadId)))
        return;

    if (method == u"turn/started") {
        turnStarted(threadId, params);
    } else if (method == u"item/agentMessage/delta") {
        const QString itemId = stringOf(params, QLatin1StringView("itemId"));
        const QString delta = stringOf(params, QLatin1StringView("delta"));
        applyOutput(threadId, itemId, m_service.m_spoken->add(threadId, itemId, delta), current);
    } else if (method == u"item/started" || method == u"item/completed") {
        itemEvent(threadId,
                  method == u"item/completed",
                  params.value(QLatin1StringView("item")).toObject(),
                  current);
    } else if (method == u"turn/completed") {
        turnCompleted(threadId, params.value(QLatin1StringView("turn")).toObject(), current);
    } else if (method == u"error") {
        error(threadId, params, current);
    }
}

void TurnEvents::turnStarted(const QString &threadId, const QJsonObject &params)
{
    const bool current = m_service.m_openConversationId == threadId;
    flush(threadId, current);
    m_service.m_spoken->startTurn();
    const QString turnId = params.value(QLatin1StringView("turn"))
                                   .toObject()
                                   .value(QLatin1StringView("id"))
                                   .toString();
    m_service.m_running = true;
    m_service.m_currentTurnId = turnId;
    if (cloudTurnBelongsTo(threadId) && !m_service.m_cloudTurn->turnId)
        m_service.m_cloudTurn->turnId = turnId;
}

void TurnEvents::itemEvent(const QString &threadId,
                           bool completed,
                           const QJsonObject &item,
                           bool current)
{
    const QString type = stringOf(item, QLatin1StringView("type"));
    if (completed && type == u"mcpToolCall") {
        QString tool = stringOf(item, QLatin1StringView("tool"));
        if (tool.isEmpty())
            tool = stringOf(item, QLatin1StringView("name"));
        QString kind;
        QString title;
        if (tool.contains(u"execute_orvane_action")) {
            kind = QStringLiteral("capability.execute");
            title = QStringLiteral("Orvane işlemi tamamlandı");
        } else if (tool.contains(u"list_orvane_capabilities")) {
            kind = QStringLiteral("capability.prepare");
            title = QStringLiteral("Kullanılabilir işlemler kontrol edildi");
        } else {
            kind = QStringLiteral("business_data.query");
            title = QStringLiteral("İşletme verileri kontrol edildi");
        }
        const bool failed = stringOf(item, QLatin1StringView("status")) == u"failed";
        if (failed)
            title += QStringLiteral(": başarısız");
        m_service.m_runs->recordActivity(
                kind, failed ? QStringLiteral("failed") : QStringLiteral("completed"), title);
    }
    const QJsonValue id = item.value(QLatin1StringView("id"));
    if (type == u"agentMessage" && id.isString()) {
        if (completed) {
            const QString itemId = id.toString();
            applyOutput(threadId,
                        itemId,
                        m_service.m_spoken->finishItem(
                                threadId, itemId, stringOf(item, QLatin1StringView("text"))),
                        current);
        }
        return;
    }
    if (current)
        messagelist::hydrateItem(m_service.m_messages, item);
}

void TurnEvents::turnCompleted(const QString &threadId, const QJsonObject &turn, bool current)
{
    m_service.m_toolServer->setExplicitIntent(false);
    flush(threadId, current);
    std::optional<CloudTurn> cloudTurn;
    if (cloudTurnBelongsTo(threadId))
        cloudTurn = m_service.m_cloudTurn;

    // The final texts replace what streamed in.
    for (const QJsonValue &entry : turn.value(QLatin1StringView("items")).toArray()) {
        const QJsonObject item = entry.toObject();
        const QString itemId = stringOf(item, QLatin1StringView("id"));
        if (stringOf(item, QLatin1StringView("type")) != u"agentMessage" || itemId.isEmpty())
            continue;
        const QString visible = turntext::visibleAssistantText(
                stringOf(item, QLatin1StringView("text")));
        if (visible.trimmed().isEmpty())
            continue;
        if (current)
            messagelist::upsert(m_service.m_messages, itemId, QStringLiteral("Codex"), visible);
        if (cloudTurn)
            cloudTurn->setText(itemId, visible);
    }

    m_service.m_spoken->endLocalTurn(threadId);
    const QString status = stringOf(turn, QLatin1StringView("status"));
    diag(QStringLiteral("Codex turn completed: status=") + status + QStringLiteral(" items=")
         + turntext::itemSummary(turn));
    const std::optional<QString> notice = turntext::outcomeNotice(turn);
    QString outcome;
    if (status == u"failed")
        outcome = QStringLiteral("failed");
    else if (status == u"interrupted" || status == u"cancelled")
        outcome = QStringLiteral("cancelled");
    else
        outcome = notice ? QStringLiteral("failed") : QStringLiteral("completed");

    m_service.m_running = false;
    m_service.m_currentTurnId.reset();
    if (cloudTurnBelongsTo(threadId))
        m_service.m_cloudTurn.reset();
    QStringList texts;
    if (cloudTurn) {
        for (const auto &[itemId, text] : std::as_const(cloudTurn->texts))
            texts.append(text);
        if (m_service.m_conversationSync)
            m_service.m_conversationSync->queueTurnCompletion(*cloudTurn, turn, outcome);
    }
    m_service.m_runs->finish(outcome, texts.join(QLatin1Char('\n')));

    const QString turnId = stringOf(turn, QLatin1StringView("id"));
    if (current && notice && !turnId.isEmpty())
        messagelist::upsert(m_service.m_messages,
                            messagelist::noticeId(turnId),
                            QStringLiteral("Durum"),
                            *notice);
    if (status == u"failed")
        m_service.m_lastError = notice;
}

void TurnEvents::error(const QString &threadId, const QJsonObject &params, bool current)
{
    const QString message = safeFailure(params.value(QLatin1StringView("error")),
                                        QStringLiteral("Codex yanıt üretirken hata oluştu."));
    m_service.m_lastError = message;
    if (current) {
        QString turnId = stringOf(params, QLatin1StringView("turnId"));
        if (turnId.isEmpty())
            turnId = m_service.m_currentTurnId.value_or(QString());
        if (turnId.isEmpty())
            turnId = QStringLiteral("current");
        messagelist::upsert(m_service.m_messages,
                            messagelist::noticeId(turnId),
                            QStringLiteral("Durum"),
                            message);
    }
    if (params.value(QLatin1StringView("willRetry")).toBool(false))
        return;
    m_service.endTurnAsFailed(threadId);
}

void TurnEvents::applyOutput(const QString &threadId,
                             const QString &itemId,
                             const SayStreamOutput &output,
                             bool current)
{
    if (!output.visibleText.isEmpty()) {
        if (cloudTurnBelongsTo(threadId)) {
            m_service.m_cloudTurn->appendText(itemId, output.visibleText);
        }
        if (current)
            messagelist::upsert(m_service.m_messages,
                                itemId,
                                QStringLiteral("Codex"),
                                output.visibleText,
                                true);
    }
    if (output.spoken.isEmpty())
        return;
    const auto workspace = speakingWorkspace(threadId);
    if (workspace && m_service.m_conversationSync)
        m_service.m_spoken->setSayEnabled(*workspace,
                                          m_service.m_conversationSync->sayEnabled(*workspace));
    m_service.m_spoken->speak(threadId, workspace, output.spoken);
}

void TurnEvents::flush(const QString &threadId, bool current)
{
    for (const auto &[itemId, output] : m_service.m_spoken->flush(threadId))
        applyOutput(threadId, itemId, output, current);
}

std::optional<qint64> TurnEvents::speakingWorkspace(const QString &threadId) const
{
    if (cloudTurnBelongsTo(threadId))
        return m_service.m_cloudTurn->accessId;
    if (m_service.m_openConversationId == threadId) {
        if (const Conversation *open = m_service.conversation(); open && open->accessId)
            return open->accessId;
        return m_service.m_activeAccessId;
    }
    return std::nullopt;
}

} // namespace orvane
