#pragma once

#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace orvane {

// One line from the agent, sorted by what the runtime does with it. Kept apart from the runtime
// so that the fuzz target reads lines exactly as the runtime does.
struct CodexMessage
{
    enum class Kind {
        Malformed,     // not a JSON object, or a reply whose id cannot be one of ours: dropped
        Response,      // the answer to our request `responseId`
        ServerRequest, // the agent asks us something and waits for a reply with its `id`
        Notification,  // published as it is
    };

    Kind kind = Kind::Malformed;
    QJsonObject object; // the message as parsed (empty when the line is no JSON object)
    QJsonValue id{QJsonValue::Undefined}; // the id as received; absent when there is none
    qint64 responseId = 0;

    // JSON-RPC over lines: a `method` makes a request (with a non-null id) or a notification;
    // without one, only an integer id makes a response (our ids are integers).
    static CodexMessage parse(QByteArrayView line);

    // The agent's requests that the user answers; every other request is refused at once.
    static bool isApprovalRequest(const QString &method);
};

} // namespace orvane
