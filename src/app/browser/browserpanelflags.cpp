/*
 * Keeps the browser and activity panel flags in step with whether a run is active. Show and toggle
 * change nothing and return false while no run is active.
 */
#include "browserpanelflags.h"

namespace orvane {

void BrowserPanelFlags::onBrowserChanged(bool runActive, bool runViewActive)
{
    // Only an active-to-inactive change hides the panel, because repeated inactive calls find
    // browserRunWasActive already false; the activity panel stays open while a run view is active.
    if (!runActive && browserRunWasActive) {
        browserPanelVisible = false;
        if (!runViewActive)
            activityPanelOpen = false;
    }
    browserRunWasActive = runActive;
}

bool BrowserPanelFlags::showBrowserPanel(bool runActive)
{
    if (!runActive)
        return false;
    browserPanelVisible = true;
    activityPanelOpen = true;
    return true;
}

bool BrowserPanelFlags::toggleBrowserPanel(bool runActive, bool runViewExists)
{
    if (!runActive)
        return false;
    // Hiding the panel closes the activity panel only when no run view exists.
    browserPanelVisible = !browserPanelVisible;
    if (browserPanelVisible)
        activityPanelOpen = true;
    else if (!runViewExists)
        activityPanelOpen = false;
    return true;
}

} // namespace orvane
