#include "failure.h"

#include <utility>

namespace orvane {

Failure::Failure(QString message)
    : m_message(std::move(message))
    , m_utf8(m_message.toUtf8())
{}

AuthFailure::AuthFailure(QString message, int httpStatus, QString code)
    : Failure(std::move(message))
    , m_httpStatus(httpStatus)
    , m_code(std::move(code))
{}

} // namespace orvane
