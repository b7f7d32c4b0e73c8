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
//
// A profile keeps everything the sites store (cookies, local storage, IndexedDB, the cache,
// service workers) in its store, a folder of the browser directory: "webengine" (its cache in
// "webengine-cache") until the store is first cleared, then the one named in the file
// "current-webengine". Stores that are no longer current are removed the next time the
// directory's profile is made, when nothing can still be writing to them.
class BrowserProfiles final
{
public:
    // The directory's profile, made on first use. Making the first profile starts the web
    // engine.
    static QWebEngineProfile *forDirectory(const QString &directory);

    // Leaves everything the sites stored behind: afterwards the directory's profile (when one
    // is made) starts from an empty store. A store no profile of this run uses is removed at
    // once, without starting the web engine. A live profile is retired instead: its cookies and
    // cache are cleared now, its store is removed at the next start, and the profile that
    // replaces it (returned) is on a new, empty store. Web views of the retired profile must be
    // gone before this is called. Returns nullptr when the directory had no live profile.
    static QWebEngineProfile *clearStore(const QString &directory);
};

} // namespace orvane
