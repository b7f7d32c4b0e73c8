#pragma once

#include <QString>

#include <exception>

namespace orvane {

// The kind of a failure for log lines that name it ("AuthFailure", "CodexFailure", …).
QString failureKind(const std::exception_ptr &error);

} // namespace orvane
