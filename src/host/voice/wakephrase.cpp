#include "wakephrase.h"

#include <QLocale>

namespace orvane {

QString normalizedWakeText(const QString &text)
{
    static const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
    // Compatibility forms first (full-width letters, ligatures), then Turkish lower case, then
    // the diacritics split off and dropped.
    const QString folded = turkish.toLower(text.normalized(QString::NormalizationForm_KD))
                                   .normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(folded.size());
    for (QChar c : folded) {
        if (c == QChar(0x0131)) // "ı": the dotless i of "WRIN" folded the Turkish way
            c = QLatin1Char('i');
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'))
            out.append(c);
    }
    return out;
}

const QStringList &acceptedWakeSpellings()
{
    static const QStringList spellings{
            QStringLiteral("heywren"),
            QStringLiteral("heywrin"),
            QStringLiteral("heywrun"),
            QStringLiteral("heywran"),
            QStringLiteral("heyhwren"),
            QStringLiteral("heyren"),
    };
    return spellings;
}

bool containsWakePhrase(const QString &heard)
{
    const QString normalized = normalizedWakeText(heard);
    for (const QString &spelling : acceptedWakeSpellings()) {
        if (normalized.contains(spelling))
            return true;
    }
    return false;
}

} // namespace orvane
