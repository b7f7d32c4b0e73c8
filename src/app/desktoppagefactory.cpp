/*
 * Returns a closure that keeps the session repository and the messenger. Each call builds a new
 * DesktopPage from the account graph it is given.
 */
#include "desktoppagefactory.h"

#include <account/accountgraph.h>
#include <ui/desktop/desktoppage.h>

namespace orvane {

AccountGate::PageFactory desktopPageFactory(SessionRepository *session, ChannelMessenger *messenger)
{
    // The captured pointers are handed on to every page this closure builds.
    return [session, messenger](AccountGraph &graph) -> QWidget * {
        DesktopPageServices services;
        services.account = &graph;
        services.browser = graph.browser();
        services.mirror = graph.mirror();
        services.updates = graph.updates();
        services.channels = messenger;
        return new DesktopPage(graph.session(), session, std::move(services));
    };
}

} // namespace orvane
