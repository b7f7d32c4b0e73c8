#include "async.h"

namespace orvane::detail {

void logDetachedFailure(const QString &tag, const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Failure &failure) {
        diag(tag + QStringLiteral(": ") + failure.message());
    } catch (const std::exception &e) {
        diag(tag + QStringLiteral(": ") + QString::fromUtf8(e.what()));
    } catch (...) {
        diag(tag + QStringLiteral(": unknown failure"));
    }
}

} // namespace orvane::detail
