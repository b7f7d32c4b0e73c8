/*
 * Converts PermissionMode to and from its stored name; any name other than the two known ones, an
 * empty one included, gives ask, the mode that asks for every request.
 */
#include "permissionmode.h"

namespace orvane {

QString permissionModeName(PermissionMode mode)
{
    switch (mode) {
    case PermissionMode::autoReview:
        return QStringLiteral("autoReview");
    case PermissionMode::fullAccess:
        return QStringLiteral("fullAccess");
    case PermissionMode::ask:
        break;
    }
    return QStringLiteral("ask");
}

PermissionMode permissionModeFromName(const QString &name)
{
    if (name == u"autoReview")
        return PermissionMode::autoReview;
    if (name == u"fullAccess")
        return PermissionMode::fullAccess;
    return PermissionMode::ask;
}

} // namespace orvane
