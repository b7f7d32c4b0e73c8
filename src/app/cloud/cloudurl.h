#pragma once

#include <core/buildconfig.h>

#include <QString>

#include <optional>

namespace orvane {

// The cloud address is a build setting. For local development the environment variable
// ORVANE_CLOUD_URL may point the program elsewhere. A development build accepts an https
// origin anywhere or plain http on this machine (127.0.0.0/8, ::1, localhost): a stray
// variable must not send the user's password and tokens unencrypted across a network. A
// release build accepts only this machine: a variable set on a user's computer must not send
// their account to another service, encrypted or not.
inline constexpr char kCloudUrlVariable[] = "ORVANE_CLOUD_URL";

enum class CloudOverridePolicy {
    Development, // https anywhere, http on a loopback address
    Release,     // http or https on a loopback address only
};
inline constexpr CloudOverridePolicy kBuildCloudOverridePolicy
        = buildconfig::kRelease ? CloudOverridePolicy::Release : CloudOverridePolicy::Development;

// The override as a normalised origin ("http://127.0.0.1:8080", no trailing slash), or
// nothing when it is not acceptable.
std::optional<QString> acceptedCloudOverride(
        const QString &text, CloudOverridePolicy policy = kBuildCloudOverridePolicy);

// The base URL to use: the accepted override, else `builtIn`. Logs which one and why an
// override was refused.
QString resolveCloudBaseUrl(const std::optional<QString> &override,
                            const QString &builtIn,
                            CloudOverridePolicy policy = kBuildCloudOverridePolicy);

// resolveCloudBaseUrl with the environment variable and the build setting.
QString cloudBaseUrlFromEnvironment();

} // namespace orvane
