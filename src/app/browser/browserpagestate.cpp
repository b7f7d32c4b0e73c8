/*
 * Converts a tab's state to its wire map, spelling the control state as lower-case text; siteID
 * stays out of the map.
 */
#include "browserpagestate.h"

namespace orvane {

QString browserControlText(BrowserControl control)
{
    switch (control) {
    case BrowserControl::Agent:
        return QStringLiteral("agent");
    case BrowserControl::User:
        return QStringLiteral("user");
    case BrowserControl::Stopped:
        return QStringLiteral("stopped");
    }
    // Every enumerator returns above; reaching this line with a value outside the enum is
    // undefined behaviour.
    Q_UNREACHABLE();
}

QCborMap BrowserPageState::toWire() const
{
    // A QCborMap keeps the order its members were given in.
    return {{QStringLiteral("tabID"), tabID},
            {QStringLiteral("url"), url},
            {QStringLiteral("origin"), origin},
            {QStringLiteral("title"), title},
            {QStringLiteral("originAllowed"), originAllowed},
            {QStringLiteral("controlState"), browserControlText(controlState)}};
}

} // namespace orvane
