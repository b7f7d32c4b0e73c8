#pragma once

#include <ui/accountgate.h>

namespace orvane {

class ChannelMessenger;
class SessionRepository;

// The desktop page the account gate shows while the account's session service is connected,
// with the parts of the account's graph it shows; `messenger` carries its calls to the host
// (the attention channel).
AccountGate::PageFactory desktopPageFactory(SessionRepository *session,
                                            ChannelMessenger *messenger);

} // namespace orvane
