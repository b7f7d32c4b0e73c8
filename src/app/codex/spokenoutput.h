#pragma once

#include "saystreamparser.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace orvane {

// The session's spoken output: one SayStreamParser per streamed assistant item (keyed by
// thread and item), the rule that decides whether a thread may speak, and the segments already
// spoken in this turn. The caller shows the visible text of each output; this class speaks
// its segments, each sentence at most once per turn, on sayItem.
class SpokenOutput final : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    static QString parserKey(const QString &threadId, const QString &itemId);
    // The visible text of a finished assistant text: one fresh parser, all of it, finished.
    static QString visibleText(const QString &text);

    // A streamed piece of an item; its parser is made on first use.
    SayStreamOutput add(const QString &threadId, const QString &itemId, QStringView delta);
    // The end of an item: its parser's last output, or, when none streamed, the output of the
    // item's whole text.
    SayStreamOutput finishItem(const QString &threadId, const QString &itemId, const QString &text);
    // Finishes every parser of the thread (left-overs of a turn), with each one's item id.
    QList<std::pair<QString, SayStreamOutput>> flush(const QString &threadId);

    // Threads whose running turn this desktop started; only they speak.
    void markLocalTurn(const QString &threadId) { m_localTurnThreads.insert(threadId); }
    void endLocalTurn(const QString &threadId) { m_localTurnThreads.remove(threadId); }
    bool isLocalTurn(const QString &threadId) const
    {
        return m_localTurnThreads.contains(threadId);
    }
    // The workspace policy's switch for speaking (false when the workspace is not enabled).
    void setSayEnabled(qint64 accessId, bool enabled) { m_sayEnabled.insert(accessId, enabled); }
    bool sayEnabled(qint64 accessId) const { return m_sayEnabled.value(accessId, false); }

    // Whether the thread may speak: its turn was started here and its workspace allows it.
    bool allowed(const QString &threadId, std::optional<qint64> workspace) const;
    // Speaks the segments that are new in this turn when the thread may speak.
    void speak(const QString &threadId,
               std::optional<qint64> workspace,
               const QStringList &segments);

    // A new turn: the same sentence may be spoken again.
    void startTurn() { m_spokenThisTurn.clear(); }
    // The agent went away: parsers and this turn's segments are dropped.
    void reset();
    // Shutdown: as reset, and nothing is spoken any more.
    void close();

    qsizetype parserCount() const { return m_parsers.size(); }

Q_SIGNALS:
    void sayItem(const QString &segment);

private:
    struct Entry
    {
        std::shared_ptr<SayStreamParser> parser;
        quint64 order = 0; // items of a thread are flushed in the order they began
    };

    QHash<QString, Entry> m_parsers;
    quint64 m_nextOrder = 0;
    QSet<QString> m_spokenThisTurn;
    QSet<QString> m_localTurnThreads;
    QHash<qint64, bool> m_sayEnabled;
    bool m_closed = false;
};

} // namespace orvane
