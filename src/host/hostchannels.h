#pragma once

class QWidget;

namespace orvane {

class ChannelMessenger;

// Installs the host's own channels, "com.orvane.ai/attention" and "com.orvane.ai/update", on the
// messenger; their handlers live as long as the messenger and hold the window weakly.
void registerHostChannels(ChannelMessenger *messenger, QWidget *window);

} // namespace orvane
