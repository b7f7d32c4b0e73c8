#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace orvane {

// The sign-in screen's field rules. Register mode takes the lengths from the cloud's
// registration rules (authConfig → "register" → "fields" → field name → "minlength" and
// "maxlength"); sign-in mode only asks for something. Lengths count UTF-16 code units.
class AuthFormRules final
{
public:
    enum class Field { Email, Name, Password };

    struct Lengths
    {
        int minimum = 1;
        std::optional<int> maximum;
    };

    static QString fieldName(Field field);
    static Lengths lengths(Field field,
                           bool registerMode,
                           const std::optional<QJsonObject> &authConfig);

    // The message for an invalid value, or none. E-mail and name are trimmed first; the
    // password is checked as typed.
    static std::optional<QString> validate(Field field,
                                           const QString &value,
                                           bool registerMode,
                                           const std::optional<QJsonObject> &authConfig);
    static std::optional<QString> validateRepeat(const QString &password, const QString &repeat);
    static std::optional<QString> validateCode(const QString &code);
    static bool isEmailAddress(const QString &value);

    // A policy's short description as plain text: every "<…>" tag removed, the words kept.
    static QString withoutTags(const QString &html);
};

} // namespace orvane
