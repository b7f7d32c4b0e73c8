/*
 * Turns raw turn data into text for the user. It hides the marker header of system, remote and
 * intent prompts, joins the text parts of a user item and derives a notice about how a turn ended.
 * It also cuts text to a number of code points and builds a one-line list of items' types and
 * states. The functions share no state. `outcomeNotice` uses `visibleAssistantText` to decide
 * whether an agent message has anything to show.
 */
#include "turntext.h"

#include "spokenoutput.h"

#include <core/safefailure.h>

#include <QJsonArray>
#include <QStringList>

namespace orvane::turntext {
namespace {

const QString kBlankLine = QStringLiteral("\n\n");

// The parts after the first two blank-line separated parts, joined again, without leading
// white space; none when there are not more than two parts.
std::optional<QString> afterPreamble(const QString &text)
{
    // "H\n\nP\n\n  hi\n\nyo" splits into four parts and gives "hi\n\nyo". Text holding only a
    // header and a paragraph gives none.
    const QStringList parts = text.split(kBlankLine);
    if (parts.size() <= 2)
        return std::nullopt;
    QString rest = parts.mid(2).join(kBlankLine);
    qsizetype start = 0;
    // Only leading white space goes. A third blank line, "\n\n\n", leaves a "\n" at the start of
    // the rest.
    while (start < rest.size() && rest.at(start).isSpace())
        ++start;
    return rest.mid(start);
}

QString text(const QJsonObject &object, QLatin1StringView key)
{
    return object.value(key).toString();
}

bool isBlank(const QString &value)
{
    return value.trimmed().isEmpty();
}

} // namespace

QString visibleUserText(const QString &text)
{
    // A system-job prompt is never shown. One of two fixed notices replaces it, chosen by whether
    // the trigger line appears anywhere in the text.
    if (text.startsWith(QStringLiteral("ORVANE_SYSTEM_JOB\n"))) {
        return text.contains(QStringLiteral("triggerType=social_comment_received"))
                       ? QStringLiteral("Sosyal medyadan yeni bir yorum alındı. Yanıt taslağı "
                                        "hazırlanıyor.")
                       : QStringLiteral("Instagram’dan yeni bir mesaj alındı. Yanıt taslağı "
                                        "hazırlanıyor.");
    }
    // A remote job with nothing after its preamble shows a fixed label.
    if (text.startsWith(QStringLiteral("ORVANE_REMOTE_JOB\n")))
        return afterPreamble(text).value_or(QStringLiteral("Uzaktan Orvane görevi"));
    if (text.startsWith(QStringLiteral("ORVANE_EXPLICIT_SOCIAL_SEND_INTENT\n"))
        || text.startsWith(QStringLiteral("ORVANE_EXPLICIT_AUTOMATION_INTENT\n"))) {
        // An intent text without a third part falls through and is shown whole, header included.
        if (const auto own = afterPreamble(text))
            return *own;
    }
    return text;
}

QString userItemText(const QJsonObject &item)
{
    QStringList texts;
    // Parts of any other type are skipped. Missing content gives an empty string.
    for (const QJsonValue &entry : item.value(QLatin1StringView("content")).toArray()) {
        const QJsonObject part = entry.toObject();
        if (part.value(QLatin1StringView("type")).toString() == u"text")
            texts.append(part.value(QLatin1StringView("text")).toString());
    }
    return texts.join(QLatin1Char('\n'));
}

QString visibleAssistantText(const QString &text)
{
    return SpokenOutput::visibleText(text);
}

std::optional<QString> outcomeNotice(const QJsonObject &turn)
{
    // A status other than the four handled here gives no notice.
    const QString status = text(turn, QLatin1StringView("status"));
    if (status == u"failed")
        return safeFailure(turn.value(QLatin1StringView("error")),
                           QStringLiteral("Codex yanıtı tamamlanamadı. Yeniden deneyin."));
    if (status == u"interrupted" || status == u"cancelled")
        return QStringLiteral("Codex yanıtı tamamlanmadan durdu. Mesajı yeniden deneyebilirsiniz.");
    if (status != u"completed")
        return std::nullopt;

    bool answered = false;
    bool phased = false;
    bool onlyCommentary = true;
    std::optional<QJsonObject> firstFailedTool;
    // The first failed tool call is remembered. Each agent message with visible text counts as an
    // answer and records its phase.
    for (const QJsonValue &entry : turn.value(QLatin1StringView("items")).toArray()) {
        const QJsonObject item = entry.toObject();
        const QString type = text(item, QLatin1StringView("type"));
        if (type == u"mcpToolCall" && text(item, QLatin1StringView("status")) == u"failed") {
            if (!firstFailedTool)
                firstFailedTool = item;
            continue;
        }
        if (type != u"agentMessage"
            || isBlank(visibleAssistantText(text(item, QLatin1StringView("text")))))
            continue;
        answered = true;
        const QJsonValue phase = item.value(QLatin1StringView("phase"));
        // Only a string phase counts. Two messages both in "commentary" give the progress-only
        // notice, while one with any other phase string clears `onlyCommentary`.
        if (phase.isString()) {
            phased = true;
            if (phase.toString() != u"commentary")
                onlyCommentary = false;
        }
    }
    // A completed turn with neither an answer nor a failed tool gets the "no reply" notice.
    if (!answered && !firstFailedTool)
        return QStringLiteral(
                "Codex işlemi tamamladı ancak bir yanıt üretmedi. Mesajı yeniden deneyin.");
    // A failed tool is reported only when nothing was answered. Its tool name picks the fallback
    // text.
    if (!answered) {
        const bool query = text(*firstFailedTool, QLatin1StringView("tool"))
                           == u"query_orvane_data";
        return safeFailure(firstFailedTool->value(QLatin1StringView("error")),
                           query ? QStringLiteral("Yerel veritabanı sorgusu başarısız oldu. Mesajı "
                                                  "yeniden deneyin.")
                                 : QStringLiteral("Codex kullandığı aracı tamamlayamadı. Mesajı "
                                                  "yeniden deneyin."));
    }
    if (phased && onlyCommentary)
        return QStringLiteral("Codex yalnızca ilerleme bilgisini gönderdi; nihai yanıt gelmedi. "
                              "Mesajı yeniden deneyin.");
    return std::nullopt;
}

// A surrogate pair counts as one code point, and a lone surrogate as one unit. With limit 2, "a",
// an emoji and "b" give "a" and the emoji, three UTF-16 units.
QString firstCodePoints(const QString &text, qsizetype limit)
{
    qsizetype end = 0;
    for (qsizetype count = 0; end < text.size() && count < limit; ++count) {
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size()
                          && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

// Items {agentMessage, phase commentary} and {mcpToolCall, status failed} give
// "agentMessage:commentary,mcpToolCall:failed". The status wins over the phase, and an item with
// neither shows "unknown".
QString itemSummary(const QJsonObject &turn)
{
    QStringList entries;
    for (const QJsonValue &entry : turn.value(QLatin1StringView("items")).toArray()) {
        const QJsonObject item = entry.toObject();
        QString state = text(item, QLatin1StringView("status"));
        if (state.isEmpty())
            state = text(item, QLatin1StringView("phase"));
        if (state.isEmpty())
            state = QStringLiteral("unknown");
        entries.append(text(item, QLatin1StringView("type")) + QLatin1Char(':') + state);
    }
    return entries.join(QLatin1Char(','));
}

} // namespace orvane::turntext
