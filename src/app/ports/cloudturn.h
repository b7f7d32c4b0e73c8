#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

namespace orvane {

// One agent turn being mirrored to the cloud: where its messages go, and the visible text of
// each assistant item in the order the turn produced them.
struct CloudTurn
{
    QString threadId;
    qint64 accessId = 0;
    qint64 connectionID = 0;
    qint64 conversationID = 0;
    std::optional<QString> model;
    // The first turn id learnt ("turn/started" or the "turn/start" result) is kept.
    std::optional<QString> turnId;
    QSet<QString> itemIds;
    // Item id → visible assistant text, in the order of the turn's items.
    QList<QPair<QString, QString>> texts;

    // Sets the text of `itemId`, keeping its place when it is already known.
    void setText(const QString &itemId, const QString &text)
    {
        itemIds.insert(itemId);
        for (auto &entry : texts) {
            if (entry.first == itemId) {
                entry.second = text;
                return;
            }
        }
        texts.append({itemId, text});
    }

    // Appends streamed text to the item's text in place (a long answer is not copied on every
    // delta).
    void appendText(const QString &itemId, const QString &text)
    {
        itemIds.insert(itemId);
        for (qsizetype i = texts.size() - 1; i >= 0; --i) {
            if (texts.at(i).first == itemId) {
                texts[i].second += text;
                return;
            }
        }
        texts.append({itemId, text});
    }
};

} // namespace orvane
