#pragma once

#include "conversation.h"

#include <core/async.h>
#include <core/serialqueue.h>

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace orvane {

// The account's index of local conversations: one compact JSON array in
// `<account dir>/conversations.json`, newest first. Saves are durable: the list goes to the
// same path with ".tmp" appended, reaches the disk, and is renamed over the file, so a reader
// (or a crash at any moment) finds either the previous or the new complete list. Saves run one
// after the other in call order. The file work runs off the UI thread.
//
// A file that cannot be read fails the load as a whole. It is not thrown away: the next save
// renames it aside ("conversations.json.unreadable-<UTC time>") before the new list takes its
// place, and logs where it went.
class JsonConversationStore final : public QObject
{
    Q_OBJECT

public:
    explicit JsonConversationStore(QString filePath, QObject *parent = nullptr);

    const QString &filePath() const { return m_filePath; }

    // The stored list; empty when there is no file. Throws FormatError when the file cannot be
    // read or is not a list of valid entries.
    QCoro::Task<QList<Conversation>> load();
    // Writes the whole list; completes when the file has been replaced. Throws FormatError
    // when it could not be written (the previous file stays).
    QCoro::Task<void> save(QList<Conversation> conversations);

    // The file's text for a list, and the list of a file's text (FormatError when invalid).
    static QByteArray encode(const QList<Conversation> &conversations);
    static QList<Conversation> decode(const QByteArray &text);

private:
    QCoro::Task<void> writeNow(QByteArray text);

    QString m_filePath;
    SerialQueue m_saves;
    // The last load found the file unreadable; the next save keeps it aside.
    bool m_keepAside = false;
};

} // namespace orvane
