#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace orvane {

// UTC ISO-8601 text with the seconds' fraction in three digits, or six when the microseconds
// are not zero, and the Z suffix: "2026-12-16T07:07:53.120Z", "2026-12-16T07:07:53.120004Z".
QString isoUtc(std::chrono::system_clock::time_point time);
QString isoUtc(const QDateTime &time);
QString nowIsoUtc();

// Reads an ISO-8601 date-time (with zone designator or offset; local time when absent).
std::optional<QDateTime> parseIsoDateTime(const QString &text);

} // namespace orvane
