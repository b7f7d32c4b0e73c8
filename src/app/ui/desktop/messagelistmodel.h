#pragma once

#include <storage/chatmessage.h>

#include <QAbstractListModel>
#include <QList>

namespace orvane {

// The open conversation's messages as a list model. `sync` brings it in line with the
// session service's list with the smallest change it can tell: rows appended, rows whose text
// changed (a streamed answer), or a reset when the list was replaced. Texts are shared with the
// service's list, so a sync costs a comparison per row, not per character.
class MessageListModel final : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role {
        AuthorRole = Qt::UserRole + 1,
        IdRole,
        // Increases whenever the row's text changes.
        RevisionRole,
    };

    explicit MessageListModel(QObject *parent = nullptr);

    // `conversationChanged`: another conversation is shown now; the list is reset whatever
    // the messages.
    void sync(const QList<ChatMessage> &messages, bool conversationChanged = false);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const ChatMessage &message(int row) const { return m_rows.at(row).message; }

private:
    struct Row
    {
        ChatMessage message;
        quint64 revision = 0;
        // The row as a screen reader reads it, made when first asked for this revision.
        mutable QString readable;
        mutable quint64 readableRevision = 0;
    };

    QList<Row> m_rows;
    quint64 m_revision = 0;
};

} // namespace orvane
