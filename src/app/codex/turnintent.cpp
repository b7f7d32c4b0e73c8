/*
 * Classifies a user's prompt by regular-expression tests on its text and, for a recognised intent,
 * puts a header block and an instruction paragraph before it for the agent. Each pattern is built
 * once, on first use, through `pattern`, which replaces `\s` with an explicit white-space class.
 * `detect` skips system-job prompts and tries a social send before an automation, so a prompt that
 * passes both tests is a social send. `agentText` then composes what the agent receives from the
 * chosen intent.
 */
#include "turnintent.h"

#include <QRegularExpression>

namespace orvane::turnintent {
namespace {

// White space as the patterns mean it: every Unicode space separator, the line terminators,
// tab, vertical tab, form feed and the byte-order mark. (PCRE's own \s stops at ASCII unless
// Unicode properties are on, and those would make \b treat Turkish letters as word characters.)
constexpr char16_t kSpace[] = u"[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
                              u"\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]";

// A pattern with `\s` spelt out as above. Without UseUnicodePropertiesOption, \b sees only
// ASCII letters, digits and "_" as word characters.
QRegularExpression pattern(QString text, bool caseInsensitive = false)
{
    // Each `\s` becomes the bracketed class, so `sadece\s+hazırla` also accepts a no-break space
    // between the two words.
    text.replace(QStringLiteral("\\s"), QString::fromUtf16(kSpace));
    QRegularExpression expression(text,
                                  caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                  : QRegularExpression::NoPatternOption);
    Q_ASSERT(expression.isValid());
    // The result is kept in a function-local static, so the optimised pattern is compiled only
    // once for the whole process.
    expression.optimize();
    return expression;
}

// This pattern is case-insensitive, unlike the send patterns, because `mentionsSocialTarget` gets
// the prompt as typed and not lower-cased.
const QRegularExpression &socialTarget()
{
    static const QRegularExpression expression = pattern(
            QStringLiteral("\\b(instagram|sosyal|yorum|mesaj)\\b"), true);
    return expression;
}

// The trailing `\b` keeps the two lists apart. In "gönderme" the `r` is followed by the word
// character `m`, so `sendAsked` finds no "gönder" in it, while this pattern matches the whole
// word.
const QRegularExpression &sendRefused()
{
    static const QRegularExpression expression = pattern(QStringLiteral(
            "\\b(otomatik|taslak|draft|sadece\\s+(?:hazırla|öner)|gönderme|cevap\\s+verme|"
            "yanıtlama)\\b"));
    return expression;
}

const QRegularExpression &sendAsked()
{
    static const QRegularExpression expression = pattern(QStringLiteral(
            "\\b(gönder|gönderir\\s+misin|cevapla|yanıtla|yanıt\\s+ver|mesaj\\s+at|send|reply|"
            "respond)\\b"));
    return expression;
}

// These three patterns have no `\b`, so they match inside longer words. For example, `aç` is found
// in "kaç" and `start` in "restart". `explicitAutomation` needs all three to match.
const QRegularExpression &automationWord()
{
    static const QRegularExpression expression = pattern(
            QStringLiteral("(otomatik|otomasyon|bundan\\s+sonra|auto(?:matic)?(?:ally)?)"));
    return expression;
}

const QRegularExpression &automationVerb()
{
    static const QRegularExpression expression = pattern(QStringLiteral(
            "(aç|açık|etkinleştir|başlat|oluştur|kaydet|cevapla|cevap\\s+ver|yanıtla|yanıt\\s+ver|"
            "gönder|kapat|durdur|duraklat|iptal|değiştir|güncelle|enable|start|create|save|stop|"
            "pause|disable|update)"));
    return expression;
}

const QRegularExpression &automationTarget()
{
    static const QRegularExpression expression = pattern(
            QStringLiteral("(sosyal|instagram|facebook|mesaj|yorum|yanıt|cevap|reply)"));
    return expression;
}

const QString kSocialParagraph = QStringLiteral(
        "Bu turdaki kullanıcı talimatı sosyal bir hedefe yanıt gönderme niyetini açıkça taşıyor. "
        "Hedefi ve nihai metni konuşma bağlamından kesinleştir; list_orvane_capabilities ile "
        "doğrula ve execute_orvane_action aracını çağır. Bu kesin hedef ve metin için Desktop "
        "etkileşimli onay kanıtını üretecek; ikinci kez onay isteme. Hedef veya metin belirsizse "
        "gönderme ve eksik bilgiyi sor.");

const QString kAutomationParagraph = QStringLiteral(
        "Bu turdaki kullanıcı talimatı sosyal yanıt otomasyonunu oluşturma, değiştirme, "
        "duraklatma veya durdurma niyetini açıkça taşıyor. Önce list_orvane_capabilities ile "
        "güncel katalog işlemini bul ve yalnız execute_orvane_action aracını kullan. Yeni genel "
        "otomasyonda workspace kapsamını, sözleşmedeki güvenli yanıt sınıflarını açık; "
        "allowAppointmentBooking, allowAppointmentRescheduling ve allowAppointmentCancellation "
        "alanlarını kullanıcı ayrıca istemedikçe kapalı; automationID=null ve expectedVersion=0 "
        "kullan. Güncelleme veya durdurmada list_orvane_social_automations ile güncel otomasyon "
        "kimliğini, sürümünü, kapsamını ve tüm izinlerini doğrula; otomasyonu yerel SQLite "
        "tablosunda arama. Kullanıcının açıkça istediği izin değişikliğini aynı kaydın diğer "
        "alanlarını koruyarak uygula. Bu kesin işlem için Desktop onay kanıtını bu turdan üretir; "
        "ikinci kez onay isteme.");

} // namespace

// The check is case-sensitive and must match at the very first character. `detect` receives the
// trimmed prompt from `start`, so leading white space does not hide the marker.
bool isSystemJob(const QString &prompt)
{
    return prompt.startsWith(QStringLiteral("ORVANE_SYSTEM_JOB\n"));
}

// The refusal is tested first, so "draft a reply" gives false even though "reply" is a send word.
bool explicitSend(const QString &lowerPrompt)
{
    if (sendRefused().match(lowerPrompt).hasMatch())
        return false;
    return sendAsked().match(lowerPrompt).hasMatch();
}

// For "bundan sonra yorumlara otomatik cevap ver", `automationWord` matches "bundan sonra",
// `automationVerb` matches "cevap ver" and `automationTarget` matches "yorum". A prompt with
// "otomatik" alone fails the verb and target tests.
bool explicitAutomation(const QString &lowerPrompt)
{
    return automationWord().match(lowerPrompt).hasMatch()
           && automationVerb().match(lowerPrompt).hasMatch()
           && automationTarget().match(lowerPrompt).hasMatch();
}

bool mentionsSocialTarget(const QString &prompt)
{
    return socialTarget().match(prompt).hasMatch();
}

// A system job gives none whatever words it carries. "bundan sonra yorumlara otomatik cevap ver"
// fails `explicitSend`, because "otomatik" is a refusal word. It therefore falls through to the
// automation test and passes it.
Intent detect(const QString &prompt, bool socialThread)
{
    if (isSystemJob(prompt))
        return Intent::none;
    // Only the send and automation tests get the lower-cased text. The social-target test is
    // case-insensitive itself.
    const QString lower = prompt.toLower();
    if ((socialThread || mentionsSocialTarget(prompt)) && explicitSend(lower))
        return Intent::socialSend;
    if (explicitAutomation(lower))
        return Intent::automation;
    return Intent::none;
}

// The layout is the header lines, a blank line, the paragraph, a blank line, then the prompt.
// Neither the header nor the paragraphs hold a blank line, so the user's text always starts at the
// third blank-line separated part. `visibleUserText` relies on this when it shows only that part.
QString agentText(Intent intent, const QString &prompt)
{
    switch (intent) {
    case Intent::socialSend:
        return QStringLiteral("ORVANE_EXPLICIT_SOCIAL_SEND_INTENT"
                              "\nauthenticatedUserInstruction=true\ncontractVersion=")
               + kContractVersion + QStringLiteral("\n\n") + kSocialParagraph
               + QStringLiteral("\n\n") + prompt;
    case Intent::automation:
        return QStringLiteral("ORVANE_EXPLICIT_AUTOMATION_INTENT"
                              "\nauthenticatedUserInstruction=true\ncontractVersion=")
               + kContractVersion + QStringLiteral("\n\n") + kAutomationParagraph
               + QStringLiteral("\n\n") + prompt;
    case Intent::none:
        break;
    }
    // With no intent, the agent gets the prompt unchanged.
    return prompt;
}

} // namespace orvane::turnintent
