#pragma once

#include <QString>

#include <optional>

namespace orvane {

// The cloud address is a build setting. For local development the environment variable
// ORVANE_CLOUD_URL may point the program elsewhere, but only at an https origin or at plain
// http on this machine (127.0.0.0/8, ::1, localhost): a stray variable must not send the
// user's password and tokens unencrypted across a network.
inline constexpr char kCloudUrlVariable[] = "ORVANE_CLOUD_URL";

// The override as a normalised origin ("http://127.0.0.1:8080", no trailing slash), or
// nothing when it is not acceptable.
std::optional<QString> acceptedCloudOverride(const QString &text);

// The base URL to use: the accepted override, else `builtIn`. Logs which one and why an
// override was refused.
QString resolveCloudBaseUrl(const std::optional<QString> &override, const QString &builtIn);

// resolveCloudBaseUrl with the environment variable and the build setting.
QString cloudBaseUrlFromEnvironment();

} // namespace orvane
