/*
 * Writes a detached task's failure to the developer log, prefixed by its tag.
 */
#include "async.h"

namespace orvane::detail {

void logDetachedFailure(const QString &tag, const std::exception_ptr &error)
{
    diag(tag + QStringLiteral(": ") + failureDetail(error));
}

} // namespace orvane::detail
