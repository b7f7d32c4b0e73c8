/*
 * Turns a failure from the agent layer into a message for the user. The failure is either an
 * exception or a JSON error value. A CodexFailure keeps its own message. A Failure or any other
 * std::exception is matched on its lowercased text. A JSON object is matched first on its
 * lowercased codexErrorInfo code and then on its text. Null values, exceptions that are not
 * std::exception, and texts that match nothing all give `fallback`.
 */
#include "safefailure.h"

#include "failure.h"
#include "json.h"

#include <QJsonObject>

#include <initializer_list>

namespace orvane {
namespace {

// Matching is by plain substring, so the needles must already be lowercase to match the lowercased
// inputs.
bool containsAny(const QString &text, std::initializer_list<const char16_t *> needles)
{
    for (const char16_t *needle : needles) {
        if (text.contains(QStringView(needle)))
            return true;
    }
    return false;
}

// The shared table below the "own message" row: first the agent's error code, then the text.
QString classify(const QString &code, const QString &text, const QString &fallback)
{
    // The code checks run before any text check, so a matching code wins over the text. The
    // exception paths pass an empty code and go straight to the text keywords.
    if (!code.isEmpty()) {
        if (containsAny(code, {u"usagelimitexceeded", u"ratelimitexceeded", u"sessionbudgetexceeded"}))
            return QStringLiteral("Codex kullanım sınırına ulaşıldı. Daha sonra tekrar deneyin.");
        if (code.contains(u"contextwindowexceeded"))
            return QStringLiteral("Bu konuşmanın bağlam sınırı aşıldı. Yeni bir konuşmada yeniden deneyin.");
        if (containsAny(code, {u"responsestreamdisconnected", u"responsestreamconnectionfailed",
                               u"httpconnectionfailed"}))
            return QStringLiteral("Codex yanıt bağlantısı kesildi. Mesajı yeniden deneyin.");
        if (containsAny(code, {u"serveroverloaded", u"internalservererror", u"responsetoomanyfailedattempts"}))
            return QStringLiteral("Codex hizmeti geçici olarak yanıt veremedi. Yeniden deneyin.");
        if (code.contains(u"unauthorized"))
            return QStringLiteral("Codex oturumu geçersiz. Hesabı yeniden bağlayın.");
        if (code.contains(u"sandboxerror"))
            return QStringLiteral("Codex işlemi gerekli erişim izni olmadığı için tamamlayamadı.");
    }
    // The first matching group wins. A text holding both "quota" and "timeout" gets the
    // usage-limit message, because that group is checked first.
    if (containsAny(text, {u"rate", u"usage limit", u"quota"}))
        return QStringLiteral("Codex kullanım sınırına ulaşıldı. Daha sonra tekrar deneyin.");
    if (containsAny(text, {u"expired", u"timed out", u"timeout"}))
        return QStringLiteral("İşlem süresi doldu. Yeniden deneyin.");
    if (containsAny(text, {u"network", u"connection", u"dns"}))
        return QStringLiteral("Ağ bağlantısı kullanılamıyor.");
    return fallback;
}

} // namespace

QString safeFailure(const std::exception &error, const QString &fallback)
{
    // Checked before Failure, and its message is returned as it is, without going through
    // classify.
    if (auto *codex = dynamic_cast<const CodexFailure *>(&error))
        return codex->message();
    if (auto *failure = dynamic_cast<const Failure *>(&error))
        return classify({}, failure->message().toLower(), fallback);
    return classify({}, QString::fromUtf8(error.what()).toLower(), fallback);
}

QString safeFailure(const std::exception_ptr &error, const QString &fallback)
{
    // An empty exception_ptr gives the fallback without rethrowing anything.
    if (!error)
        return fallback;
    try {
        // Rethrowing is the only way to reach the stored exception's dynamic type. Anything not
        // derived from std::exception falls to the catch-all and gives the fallback.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return safeFailure(e, fallback);
    } catch (...) {
        return fallback;
    }
}

QString safeFailure(const QJsonValue &error, const QString &fallback)
{
    if (error.isNull() || error.isUndefined())
        return fallback;
    QString code;
    QString text;
    if (error.isObject()) {
        const QJsonValue info = error.toObject().value(QLatin1String("codexErrorInfo"));
        // When codexErrorInfo is missing or null, the code stays empty and only the text is
        // classified.
        if (!info.isUndefined() && !info.isNull())
            code = json::displayText(info).toLower();
        text = json::displayText(error).toLower();
    } else {
        text = json::displayText(error).toLower();
    }
    return classify(code, text, fallback);
}

} // namespace orvane
