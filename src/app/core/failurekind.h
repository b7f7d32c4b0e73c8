#pragma once

#include <QString>

#include <exception>

namespace orvane {

// The name of a failure's type for log lines that name it ("AuthFailure",
// "CodexThreadUnavailable", "SecureStoreError", "runtime_error", …; "unknown" for no failure or
// one that is not an exception).
QString failureKind(const std::exception_ptr &error);

} // namespace orvane
