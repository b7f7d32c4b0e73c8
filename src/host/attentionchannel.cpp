#include "attentionchannel.h"

#include <core/diagnostics.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace orvane {

AttentionChannelHandler::AttentionChannelHandler(ChannelMessenger *messenger,
                                                 QWidget *window,
                                                 QObject *parent)
    : QObject(parent)
    , m_messenger(messenger)
    , m_window(window)
{
    m_messenger->setMethodHandler(channelName(), [this](QString method, QVariant arguments) {
        return handle(std::move(method), std::move(arguments));
    });
}

AttentionChannelHandler::~AttentionChannelHandler()
{
    if (m_messenger)
        m_messenger->setMethodHandler(channelName(), {});
}

QCoro::Task<ChannelReply> AttentionChannelHandler::handle(QString method, QVariant)
{
    if (method == QLatin1String("requestApprovalAttention")) {
        requestAttention();
        co_return ChannelReply::success();
    }
    if (method == QLatin1String("clearApprovalAttention")) {
        clearAttention();
        co_return ChannelReply::success();
    }
    co_return ChannelReply::notImplemented();
}

void AttentionChannelHandler::requestAttention()
{
    diag(QStringLiteral("Orvane host attention: an approval waits; bringing the window forward"));
    setBadge(true);
    m_attentionOutstanding = false;
    if (!m_window)
        return;
    // 0: until the window is activated, the closest to a critical request the window
    // system offers.
    QApplication::alert(m_window, 0);
    m_attentionOutstanding = true;
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void AttentionChannelHandler::clearAttention()
{
    // The window system ends its own attention request once the window is active.
    diag(QStringLiteral("Orvane host attention: cleared"));
    setBadge(false);
    m_attentionOutstanding = false;
}

void AttentionChannelHandler::setBadge(bool shown)
{
    m_badgeShown = shown;
    // Docks and task bars that show launcher badges (KDE Plasma, Ubuntu's dock, Dash to Dock)
    // listen for this signal on the session bus; elsewhere nobody receives it.
    QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/ai/orvane/OrvaneAI"),
            QStringLiteral("com.canonical.Unity.LauncherEntry"),
            QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(1));
    properties.insert(QStringLiteral("count-visible"), shown);
    properties.insert(QStringLiteral("urgent"), shown);
    signal << launcherEntry() << properties;
    QDBusConnection::sessionBus().send(signal);
}

} // namespace orvane
