/*
 * Turns each input line into an action through readMessage and keeps a list of the tool calls in
 * flight, each a LoopbackCall found again by its request id key. A call leaves the list when it
 * settles or is cancelled. finished is emitted once input has ended and the list is empty.
 */
#include "mcpbridge.h"

#include "loopbackcall.h"
#include "mcpmessages.h"

namespace orvane::bridge {

McpBridge::McpBridge(ToolServerAddress server, QString token, LineWriter write, QObject *parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_token(std::move(token))
    , m_write(std::move(write))
{}

void McpBridge::handleLine(const QByteArray &line)
{
    McpAction action = readMessage(line, m_token);
    switch (action.kind) {
    case McpAction::Kind::None:
        return;
    case McpAction::Kind::Write:
        m_write(action.line);
        return;
    case McpAction::Kind::CallTool:
        callTool(action.id, action.request);
        return;
    case McpAction::Kind::Cancel:
        cancel(action.cancelKey);
        return;
    }
}

// Aborting emits neither signal, so no answer line is written for a cancelled call, and an unknown
// key is ignored. finishIfIdle follows because the cancelled call may have been the last one after
// input ended.
void McpBridge::cancel(const QByteArray &key)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).idKey == key) {
            LoopbackCall *call = m_pending.takeAt(i).call;
            call->abort();
            break;
        }
    }
    finishIfIdle();
}

void McpBridge::callTool(const QJsonValue &id, const QByteArray &request)
{
    auto *call = new LoopbackCall(m_server, request, this);
    m_pending.append({idKey(id), call});
    // The call is removed from the list before its answer is written, so finishIfIdle already sees
    // it gone.
    connect(call, &LoopbackCall::succeeded, this, [this, id, call](const QByteArray &result) {
        callFinished(call);
        m_write(toolResultLine(id, result));
        finishIfIdle();
    });
    connect(call, &LoopbackCall::failed, this, [this, id, call](const QString &message) {
        callFinished(call);
        m_write(toolErrorLine(id, message));
        finishIfIdle();
    });
    call->start();
}

void McpBridge::callFinished(LoopbackCall *call)
{
    for (qsizetype i = 0; i < m_pending.size(); ++i) {
        if (m_pending.at(i).call == call) {
            m_pending.removeAt(i);
            return;
        }
    }
}

void McpBridge::endOfInput()
{
    m_inputEnded = true;
    finishIfIdle();
}

void McpBridge::finishIfIdle()
{
    if (m_inputEnded && m_pending.isEmpty())
        Q_EMIT finished();
}

} // namespace orvane::bridge
