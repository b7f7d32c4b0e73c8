/*
 * Builds the failure types and turns a captured exception into text. failureDetail gives the
 * developer log's detail for any exception. failureMessage chooses what the user sees: the
 * exception's own message only for the kinds enabled in `shown`, otherwise the fallback.
 */
#include "failure.h"

#include "diagnostics.h"
#include "securestore.h"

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

QString failureDetail(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("no failure");
    try {
        std::rethrow_exception(error);
    } catch (const SecureStoreError &e) {
        return e.detail();
    } catch (const Failure &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown failure");
}

QString failureMessage(const std::exception_ptr &error, OwnMessages shown, const QString &fallback,
                       const QString &area)
{
    if (!error)
        return fallback;
    try {
        std::rethrow_exception(error);
    } catch (const AuthFailure &e) {
        if (shown.testFlag(OwnMessage::Auth))
            return e.message();
    } catch (const CodexFailure &e) {
        if (shown.testFlag(OwnMessage::Codex))
            return e.message();
    } catch (const FormatError &e) {
        if (shown.testFlag(OwnMessage::Format))
            return e.message();
    } catch (const StateError &e) {
        if (shown.testFlag(OwnMessage::State))
            return e.message();
    } catch (...) {
    }
    // Only a failure whose own message was not shown is logged, and only when an area is given.
    if (!area.isEmpty())
        diag(area + QStringLiteral(": ") + failureDetail(error));
    return fallback;
}

} // namespace orvane
