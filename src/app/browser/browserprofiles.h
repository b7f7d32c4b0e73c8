#pragma once

#include <QString>

class QWebEngineProfile;

namespace orvane {

// The persistent web profile of each browser directory, shared by every browser workspace made
// on that directory during the program's run (an account that signs out and in again gets its
// profile back). Profiles end with the program, just before the web engine does: the engine
// writes a profile's cookie store in the background after the profile is released, and a
// profile made again at once on the same store would read it before that write landed and lose
// the user's sign-in.
class BrowserProfiles final
{
public:
    // The directory's profile, made on first use: cookies (session cookies included) and the
    // cache live in `directory` + "/webengine" and "/webengine-cache". Making the first profile
    // starts the web engine.
    static QWebEngineProfile *forDirectory(const QString &directory);
};

} // namespace orvane
