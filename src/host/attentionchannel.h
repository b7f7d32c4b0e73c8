#pragma once

#include <core/channels.h>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

namespace orvane {

// Answers the channel "com.orvane.ai/attention", which the desktop page calls while an approval
// waits: "requestApprovalAttention" marks the launcher entry with a badge where the desktop
// offers one, asks the window system for the user's attention and brings the window to the
// front; "clearApprovalAttention" removes the mark. Holds the window weakly.
class AttentionChannelHandler final : public QObject
{
    Q_OBJECT
public:
    static QString channelName() { return QStringLiteral("com.orvane.ai/attention"); }
    // The launcher entry the badge belongs to (the installed ".desktop" file).
    static QString launcherEntry() { return QStringLiteral("application://orvane-ai.desktop"); }

    AttentionChannelHandler(ChannelMessenger *messenger,
                            QWidget *window,
                            QObject *parent = nullptr);
    ~AttentionChannelHandler() override;

    QCoro::Task<ChannelReply> handle(QString method, QVariant arguments);

    bool attentionOutstanding() const { return m_attentionOutstanding; }
    bool badgeShown() const { return m_badgeShown; }

private:
    void requestAttention();
    void clearAttention();
    void setBadge(bool shown);

    QPointer<ChannelMessenger> m_messenger;
    QPointer<QWidget> m_window;
    // Whether an attention request is outstanding. The window system ends it when the window
    // is activated; a new request replaces the previous one.
    bool m_attentionOutstanding = false;
    bool m_badgeShown = false;
};

} // namespace orvane
