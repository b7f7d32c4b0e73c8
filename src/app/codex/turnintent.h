#pragma once

#include <QString>

namespace orvane::turnintent {

// What the user's own words in a turn allow the agent to do without asking again.
enum class Intent {
    none,
    // Reply to a social target now ("instagram'daki yorumu cevapla").
    socialSend,
    // Create, change, pause or stop a reply automation ("bundan sonra … otomatik cevap ver").
    automation,
};

// The version of the instruction paragraphs below, sent with them.
inline const QString kContractVersion = QStringLiteral("2026.09.13.18");

// A prompt of a system job (a new social comment or message under an automation).
bool isSystemJob(const QString &prompt);

// The tests on the lower-cased prompt. Word boundaries count only ASCII letters, digits and
// "_" as word characters (a Turkish letter next to a word ends it: "mesajı" holds "mesaj");
// white space is any Unicode white space.
bool explicitSend(const QString &lowerPrompt);
bool explicitAutomation(const QString &lowerPrompt);
// Whether the prompt names a social target ("instagram", "sosyal", "yorum", "mesaj"), in any
// letter case.
bool mentionsSocialTarget(const QString &prompt);

// The intent of a trimmed prompt. A thread that has run a system job is a social thread: a
// send there needs no social word.
Intent detect(const QString &prompt, bool socialThread);

// What the agent receives: the prompt, with the intent's header and instruction paragraph
// before it.
QString agentText(Intent intent, const QString &prompt);

} // namespace orvane::turnintent
