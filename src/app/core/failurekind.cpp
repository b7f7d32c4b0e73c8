/*
 * Names a failure's dynamic type for log lines: it rethrows the pointer, takes typeid of the
 * caught std::exception, demangles the name and keeps only the part after the last "::". A null
 * pointer or a thrown non-exception gives "unknown".
 */
#include "failurekind.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace orvane {

QString failureKind(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("unknown");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        const char *mangled = typeid(e).name();
        // __cxa_demangle returns a malloc'd buffer, so free releases it; when demangling fails,
        // the raw mangled name is used instead.
        const std::unique_ptr<char, decltype(&std::free)> text(
                abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
        const QString name = QString::fromLatin1(status == 0 && text ? text.get() : mangled);
        // "orvane::AuthFailure" reads as "AuthFailure", "std::runtime_error" as "runtime_error".
        const qsizetype colon = name.lastIndexOf(QLatin1StringView("::"));
        return colon >= 0 ? name.mid(colon + 2) : name;
    } catch (...) {
    }
    return QStringLiteral("unknown");
}

} // namespace orvane
