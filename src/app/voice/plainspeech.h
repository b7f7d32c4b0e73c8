#pragma once

#include <QString>

namespace orvane {

// Turns the assistant's Markdown into text a synthesiser can read: code blocks become
// "Kod örneği.", inline code and link texts stay, images go, line markers (headings, quotes,
// bullets, numbers) and emphasis characters go, and the remaining lines are read as sentences
// joined by ". ". Empty when nothing speakable is left.
QString plainSpeech(const QString &markdown);

} // namespace orvane
