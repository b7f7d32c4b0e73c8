#pragma once

#include <QString>
#include <QStringList>

namespace orvane {

// The wake phrase as the recogniser may write it: folded the Turkish way ("I" → "ı", "İ" → "i",
// then "ı" → "i"), without case, diacritics, spaces or anything but a–z and 0–9.
QString normalizedWakeText(const QString &text);

// The accepted spellings of the wake phrase, in the order they are checked.
const QStringList &acceptedWakeSpellings();

// Whether the heard text contains the wake phrase anywhere.
bool containsWakePhrase(const QString &heard);

} // namespace orvane
