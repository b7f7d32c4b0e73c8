/*
 * Creates the attention and update channel handlers, each parented to the messenger, which
 * therefore deletes them.
 */
#include "hostchannels.h"

#include "attentionchannel.h"
#include "updatechannel.h"

namespace orvane {

void registerHostChannels(ChannelMessenger *messenger, QWidget *window)
{
    new AttentionChannelHandler(messenger, window, messenger);
    new UpdateChannelHandler(messenger, UpdatePackageChecks::forRunningPlatform(), messenger);
}

} // namespace orvane
