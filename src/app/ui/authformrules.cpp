/*
 * Checks the sign-in screen's field values and returns a message for the user, or none when the
 * value passes. validate trims e-mail and name, takes its limits from lengths, and checks the
 * e-mail pattern last. lengths reads the cloud's registration rules only in register mode and
 * falls back to fixed defaults. Every function is static and keeps no state between calls.
 */
#include "authformrules.h"

#include <QJsonValue>
#include <QRegularExpression>

#include <limits>

namespace orvane {
namespace {

// A length from the rules: a non-negative whole number, or its decimal text.
std::optional<int> ruleLength(const QJsonValue &value)
{
    // A JSON number counts only when it is whole and fits an int: 12 gives 12, while 12.5, -1 or
    // 3e10 give none.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= 0 && number <= std::numeric_limits<int>::max() && number == qint64(number))
            return int(number);
        return std::nullopt;
    }
    // Decimal text is trimmed first, so " 40 " gives 40; "40.0", "abc" or "-3" give none, and so
    // does any other JSON type.
    if (value.isString()) {
        bool ok = false;
        const int number = value.toString().trimmed().toInt(&ok);
        if (ok && number >= 0)
            return number;
    }
    return std::nullopt;
}

} // namespace

QString AuthFormRules::fieldName(Field field)
{
    switch (field) {
    case Field::Email:
        return QStringLiteral("email");
    case Field::Name:
        return QStringLiteral("name");
    case Field::Password:
        return QStringLiteral("password");
    }
    // An enum value outside the three cases gets an empty name, which finds no rule object.
    return {};
}

AuthFormRules::Lengths AuthFormRules::lengths(Field field,
                                              bool registerMode,
                                              const std::optional<QJsonObject> &authConfig)
{
    Lengths lengths;
    // Sign-in mode keeps the struct's defaults, a minimum of 1 and no maximum, so any non-empty
    // value passes the length check.
    if (!registerMode)
        return lengths;
    // A missing key or a step that is not an object yields an empty object, so a config without
    // this field's rule ends in an empty rule and the defaults below.
    const QJsonObject rule = authConfig ? authConfig->value(QLatin1String("register"))
                                                  .toObject()
                                                  .value(QLatin1String("fields"))
                                                  .toObject()
                                                  .value(fieldName(field))
                                                  .toObject()
                                        : QJsonObject();
    // Without a usable minlength the password needs 8 code units and the other fields 2; maxlength
    // has no default, so no upper limit applies.
    lengths.minimum = ruleLength(rule.value(QLatin1String("minlength")))
                              .value_or(field == Field::Password ? 8 : 2);
    lengths.maximum = ruleLength(rule.value(QLatin1String("maxlength")));
    return lengths;
}

std::optional<QString> AuthFormRules::validate(Field field,
                                               const QString &value,
                                               bool registerMode,
                                               const std::optional<QJsonObject> &authConfig)
{
    // The password keeps its leading and trailing spaces, so "  abc" counts 5 code units against
    // the minimum.
    const QString checked = field == Field::Password ? value : value.trimmed();
    const Lengths rule = lengths(field, registerMode, authConfig);
    // Length messages come before the e-mail check: in register mode "a@b" passes the default
    // minimum of 2, then fails the pattern.
    if (checked.size() < rule.minimum)
        return QStringLiteral("En az %1 karakter girin.").arg(rule.minimum);
    if (rule.maximum && checked.size() > *rule.maximum)
        return QStringLiteral("En fazla %1 karakter girin.").arg(*rule.maximum);
    if (field == Field::Email && !isEmailAddress(checked))
        return QStringLiteral("Geçerli bir e-posta adresi girin.");
    return std::nullopt;
}

std::optional<QString> AuthFormRules::validateRepeat(const QString &password, const QString &repeat)
{
    // The comparison is exact and case-sensitive; nothing is trimmed.
    if (repeat != password)
        return QStringLiteral("Parolalar eşleşmiyor.");
    return std::nullopt;
}

std::optional<QString> AuthFormRules::validateCode(const QString &code)
{
    // Only emptiness after trimming is checked, not the code's format.
    if (code.trimmed().isEmpty())
        return QStringLiteral("Kodunuzu girin.");
    return std::nullopt;
}

bool AuthFormRules::isEmailAddress(const QString &value)
{
    // "\s" as the web's pattern means it: any Unicode white space, a no-break space included.
    static const QRegularExpression pattern(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(value).hasMatch();
}

QString AuthFormRules::withoutTags(const QString &html)
{
    // Everything from a '<' to the next '>' goes; a '<' with no closing '>' stays, and entities
    // such as "&amp;" are left as written.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // remove works in place, so it runs on a copy and the caller's string is left unchanged.
    QString text = html;
    return text.remove(tag);
}

} // namespace orvane
