#pragma once

#include <core/channels.h>

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

namespace orvane {

// The desktop page's two calls on the host's attention channel: "requestApprovalAttention"
// while an approval waits for the user, "clearApprovalAttention" once none does. Both go
// without waiting; a host that does not answer the channel, or answers with an error, is
// ignored.
class ApprovalAttention final
{
public:
    static QString channelName() { return QStringLiteral("com.orvane.ai/attention"); }

    explicit ApprovalAttention(ChannelMessenger *messenger);

    void request();
    void clear();

private:
    static QCoro::Task<void> call(QPointer<ChannelMessenger> messenger, QString method);

    QPointer<ChannelMessenger> m_messenger;
};

} // namespace orvane
