/*
 * Names the type of a captured exception for diagnostics by rethrowing it and catching in order,
 * so the order of the handlers decides the name when one type derives from another. Any other
 * std::exception gives "exception", and anything else gives "unknown".
 */
#include "failurekind.h"

#include <core/failure.h>
#include <core/securestore.h>

namespace orvane {

QString failureKind(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure &) {
        return QStringLiteral("AuthFailure");
    } catch (const CodexThreadUnavailable &) {
        return QStringLiteral("CodexThreadUnavailable");
    } catch (const CodexFailure &) {
        return QStringLiteral("CodexFailure");
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const StateError &) {
        return QStringLiteral("StateError");
    } catch (const SecureStoreError &) {
        return QStringLiteral("SecureStoreError");
    } catch (const std::exception &) {
        return QStringLiteral("exception");
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

} // namespace orvane
