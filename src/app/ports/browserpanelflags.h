#pragma once

namespace orvane {

// The activity panel's browser flags, which the agent session service keeps and updates from
// the browser workspace: whether the panel shows the browser preview, whether the activity
// panel is open, and whether a browser run was active at the last notification. The service
// calls `onBrowserChanged` on every notification of the browser workspace and notifies its own
// listeners afterwards; `showBrowserPanel` and `toggleBrowserPanel` return whether they changed
// anything (the service notifies only then).
struct BrowserPanelFlags
{
    bool browserPanelVisible = false;
    bool activityPanelOpen = false;
    bool browserRunWasActive = false;

    // `runActive`: whether a browser run is in progress now. `runViewActive`: a run view exists
    // whose status is "queued", "claimed", "running" or "awaiting_user". When a browser run
    // ends, the preview goes, and the activity panel too unless an agent run is still going.
    void onBrowserChanged(bool runActive, bool runViewActive)
    {
        if (!runActive && browserRunWasActive) {
            browserPanelVisible = false;
            if (!runViewActive)
                activityPanelOpen = false;
        }
        browserRunWasActive = runActive;
    }

    // Shows the preview and opens the activity panel, only while a browser run is active.
    bool showBrowserPanel(bool runActive)
    {
        if (!runActive)
            return false;
        browserPanelVisible = true;
        activityPanelOpen = true;
        return true;
    }

    // Shows or hides the preview, only while a browser run is active. Hiding it also closes
    // the activity panel when there is no run view at all.
    bool toggleBrowserPanel(bool runActive, bool runViewExists)
    {
        if (!runActive)
            return false;
        browserPanelVisible = !browserPanelVisible;
        if (browserPanelVisible)
            activityPanelOpen = true;
        else if (!runViewExists)
            activityPanelOpen = false;
        return true;
    }
};

} // namespace orvane
