/*
 * Reduces Markdown to speakable text with a fixed sequence of regular-expression passes, then
 * joins the non-empty lines into sentences. The order of the passes matters, so a new pattern must
 * be placed with the existing ones in mind.
 */
#include "plainspeech.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvane {
namespace {

// Whitespace as the assistant's text may carry it (no-break spaces included); digits are ASCII.
QRegularExpression pattern(const char *source,
                           QRegularExpression::PatternOptions options = QRegularExpression::NoPatternOption)
{
    return QRegularExpression(QString::fromUtf8(source),
                              options | QRegularExpression::UseUnicodePropertiesOption);
}

} // namespace

QString plainSpeech(const QString &markdown)
{
    static const QRegularExpression fencedCode = pattern("```[\\s\\S]*?```");
    static const QRegularExpression inlineCode = pattern("`([^`]+)`");
    static const QRegularExpression image = pattern("!\\[[^\\]]*\\]\\([^)]*\\)");
    static const QRegularExpression link = pattern("\\[([^\\]]+)\\]\\([^)]*\\)");
    static const QRegularExpression heading = pattern("^\\s{0,3}#{1,6}\\s+",
                                                      QRegularExpression::MultilineOption);
    static const QRegularExpression quote = pattern("^\\s*>\\s?", QRegularExpression::MultilineOption);
    static const QRegularExpression bullet = pattern("^\\s*[-+*]\\s+",
                                                     QRegularExpression::MultilineOption);
    static const QRegularExpression number = pattern("^\\s*[0-9]+[.)]\\s+",
                                                     QRegularExpression::MultilineOption);
    static const QRegularExpression emphasis = pattern("[*_~]");
    static const QRegularExpression doubledStop = pattern("([.!?])\\s*\\.\\s+");
    static const QRegularExpression spaces = pattern("\\s+");

    QString text = markdown;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Fenced blocks go first so their backticks are not taken as inline code. The newlines around
    // the replacement make it a sentence of its own.
    text.replace(fencedCode, QStringLiteral("\nKod örneği.\n"));
    text.replace(inlineCode, QStringLiteral("\\1"));
    // Images go before links: the link pattern would match the bracket part of "![alt](url)" and
    // leave "!alt" behind.
    text.remove(image);
    text.replace(link, QStringLiteral("\\1"));
    text.remove(heading);
    text.remove(quote);
    text.remove(bullet);
    text.remove(number);
    text.remove(emphasis);

    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    // Example: "# Title\n\n- item" becomes the lines "Title" and "item", joined as "Title. item";
    // the empty line is dropped.
    text = lines.join(QStringLiteral(". "));
    // A line that already ends in a stop gives "Done.. Next" after joining. This turns it into
    // "Done. Next", and "Why?. Next" into "Why? Next".
    text.replace(doubledStop, QStringLiteral("\\1 "));
    text.replace(spaces, QStringLiteral(" "));
    return text.trimmed();
}

} // namespace orvane
