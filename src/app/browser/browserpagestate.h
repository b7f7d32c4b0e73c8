#pragma once

#include <QCborMap>
#include <QString>

namespace orvane {

// Who drives the open tab.
enum class BrowserControl {
    Agent,   // the agent's tools act on the page
    User,    // the user acts in the preview; agent calls are refused
    Stopped, // the run was stopped; the agent may start again
};

QString browserControlText(BrowserControl control);

// The state of the one open tab. Immutable in use: a change replaces the value.
struct BrowserPageState
{
    QString siteID; // the site whose web view the tab shows (not part of the wire form)
    QString tabID;  // "tab:" + 24 lowercase hexadecimal digits
    QString url;
    QString origin;
    QString title;
    bool originAllowed = false;
    BrowserControl controlState = BrowserControl::Agent;

    // The form every browser tool result carries, its members in this order: tabID, url,
    // origin, title, originAllowed, controlState.
    QCborMap toWire() const;

    friend bool operator==(const BrowserPageState &, const BrowserPageState &) = default;
};

} // namespace orvane
