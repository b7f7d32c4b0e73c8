#pragma once

#include <QJsonValue>
#include <QString>

#include <exception>

namespace orvane {

inline const QString kDefaultCodexFallback = QStringLiteral("Codex işlemi başarısız.");

// Maps any failure of the agent layer to one of a fixed set of Turkish messages. The error is
// either a caught exception or an error value reported by the agent (a JSON object, a string, or
// null for "no error at all").
QString safeFailure(const std::exception_ptr &error, const QString &fallback = kDefaultCodexFallback);
QString safeFailure(const std::exception &error, const QString &fallback = kDefaultCodexFallback);
QString safeFailure(const QJsonValue &error, const QString &fallback = kDefaultCodexFallback);

} // namespace orvane
