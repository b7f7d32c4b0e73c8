#include "messagelistmodel.h"

#include <QTextDocument>

namespace orvane {
namespace {

// The words of a message as the list shows them: the agent's Markdown rendered, without its
// marks (a screen reader would read them out).
QString readableText(const ChatMessage &message)
{
    if (message.author != u"Codex")
        return message.text;
    QTextDocument document;
    document.setMarkdown(message.text, QTextDocument::MarkdownDialectGitHub);
    return document.toPlainText().trimmed();
}

// Same text, told quickly when the service did not touch the string since the last sync.
bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size() && (a.constData() == b.constData() || a == b);
}

} // namespace

MessageListModel::MessageListModel(QObject *parent)
    : QAbstractListModel(parent)
{}

void MessageListModel::sync(const QList<ChatMessage> &messages, bool conversationChanged)
{
    const qsizetype common = qMin(m_rows.size(), messages.size());
    bool replaced = conversationChanged || messages.size() < m_rows.size();
    for (qsizetype i = 0; !replaced && i < common; ++i) {
        const ChatMessage &row = m_rows.at(i).message;
        replaced = row.id != messages.at(i).id || row.author != messages.at(i).author;
    }
    if (replaced) {
        beginResetModel();
        m_rows.clear();
        m_rows.reserve(messages.size());
        for (const ChatMessage &message : messages)
            m_rows.append(Row{message, ++m_revision, {}, 0});
        endResetModel();
        return;
    }

    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    for (qsizetype i = 0; i < common; ++i) {
        Row &row = m_rows[i];
        if (sameText(row.message.text, messages.at(i).text)) {
            // Share the service's string, so the next comparison is a pointer comparison.
            row.message.text = messages.at(i).text;
            continue;
        }
        row.message.text = messages.at(i).text;
        row.revision = ++m_revision;
        if (firstChanged < 0)
            firstChanged = i;
        lastChanged = i;
    }
    if (firstChanged >= 0)
        Q_EMIT dataChanged(
                index(int(firstChanged)), index(int(lastChanged)), {Qt::DisplayRole, RevisionRole});
    if (messages.size() > m_rows.size()) {
        beginInsertRows({}, int(m_rows.size()), int(messages.size() - 1));
        for (qsizetype i = m_rows.size(); i < messages.size(); ++i)
            m_rows.append(Row{messages.at(i), ++m_revision, {}, 0});
        endInsertRows();
    }
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.message.text;
    case AuthorRole:
        return row.message.author;
    case IdRole:
        return row.message.id;
    case RevisionRole:
        return row.revision;
    case Qt::AccessibleTextRole:
        // A row reads as its author and its text. (Asked for only by assistive technology;
        // kept until the text changes, a streamed answer asks again per change.)
        if (row.readableRevision != row.revision) {
            row.readable = row.message.author + QStringLiteral(": ") + readableText(row.message);
            row.readableRevision = row.revision;
        }
        return row.readable;
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{Qt::DisplayRole, "text"},
            {AuthorRole, "author"},
            {IdRole, "messageId"},
            {RevisionRole, "revision"}};
}

} // namespace orvane
