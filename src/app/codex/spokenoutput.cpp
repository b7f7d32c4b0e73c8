/*
 * Keeps one SayStreamParser per thread-and-item key, created by add() and removed by finishItem()
 * or flush(), and lets a thread speak only during a local turn with its workspace switch on.
 * Segments are spoken once per turn by their normalised text; startTurn(), reset() and close()
 * clear that memory.
 */
#include "spokenoutput.h"

#include <algorithm>

namespace orvane {
namespace {

// Runs of white space become one space; trimmed; lower case.
QString normalised(const QString &segment)
{
    return segment.simplified().toLower();
}

} // namespace

QString SpokenOutput::parserKey(const QString &threadId, const QString &itemId)
{
    return threadId + QLatin1Char(':') + itemId;
}

QString SpokenOutput::visibleText(const QString &text)
{
    SayStreamParser parser;
    QString visible = parser.add(text).visibleText;
    visible += parser.finish().visibleText;
    return visible;
}

SayStreamOutput SpokenOutput::add(const QString &threadId, const QString &itemId, QStringView delta)
{
    if (m_closed)
        return {};
    // operator[] inserts an empty Entry first; its null parser marks it new, and the order counter
    // records when the item began.
    Entry &entry = m_parsers[parserKey(threadId, itemId)];
    if (!entry.parser)
        entry = Entry{std::make_shared<SayStreamParser>(), ++m_nextOrder};
    return entry.parser->add(delta);
}

SayStreamOutput SpokenOutput::finishItem(const QString &threadId,
                                         const QString &itemId,
                                         const QString &text)
{
    if (m_closed)
        return {};
    // take() removes the entry either way; with no streamed parser the whole text goes through a
    // fresh one, its add and finish outputs combined.
    if (const Entry entry = m_parsers.take(parserKey(threadId, itemId)); entry.parser)
        return entry.parser->finish();
    SayStreamParser fresh;
    SayStreamOutput output = fresh.add(text);
    const SayStreamOutput end = fresh.finish();
    output.visibleText += end.visibleText;
    output.spoken += end.spoken;
    return output;
}

QList<std::pair<QString, SayStreamOutput>> SpokenOutput::flush(const QString &threadId)
{
    const QString prefix = threadId + QLatin1Char(':');
    std::vector<std::pair<QString, Entry>> taken;
    for (auto it = m_parsers.begin(); it != m_parsers.end();) {
        if (it.key().startsWith(prefix)) {
            taken.emplace_back(it.key().mid(prefix.size()), it.value());
            // erase() returns the next position, so the walk continues after each removal.
            it = m_parsers.erase(it);
        } else {
            ++it;
        }
    }
    // QHash order is arbitrary, so the taken items are re-sorted by when they began.
    std::sort(taken.begin(), taken.end(), [](const auto &a, const auto &b) {
        return a.second.order < b.second.order;
    });
    QList<std::pair<QString, SayStreamOutput>> outputs;
    for (auto &[itemId, entry] : taken)
        outputs.append({itemId, entry.parser->finish()});
    return outputs;
}

bool SpokenOutput::allowed(const QString &threadId, std::optional<qint64> workspace) const
{
    return !m_closed && workspace && m_localTurnThreads.contains(threadId)
           && sayEnabled(*workspace);
}

void SpokenOutput::speak(const QString &threadId,
                         std::optional<qint64> workspace,
                         const QStringList &segments)
{
    if (segments.isEmpty() || !allowed(threadId, workspace))
        return;
    for (const QString &segment : segments) {
        // Duplicates are found by normalised text: "Hello  World" after "hello world" is skipped,
        // and a segment blank after normalising is never spoken.
        const QString key = normalised(segment);
        if (key.isEmpty() || m_spokenThisTurn.contains(key))
            continue;
        m_spokenThisTurn.insert(key);
        Q_EMIT sayItem(segment);
    }
}

void SpokenOutput::reset()
{
    m_parsers.clear();
    m_spokenThisTurn.clear();
}

void SpokenOutput::close()
{
    reset();
    // Set after reset() so later add() and finishItem() calls return empty outputs.
    m_closed = true;
}

} // namespace orvane
