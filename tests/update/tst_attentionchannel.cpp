// The host's attention channel: the window comes forward, the launcher badge is set and
// cleared on the session bus, and at most one attention request is outstanding.
#include <attentionchannel.h>
#include <core/channels.h>

#include <testsupport.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QWidget>

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// Turns a Latin-1 literal into a QString for bus interface names, channel methods and property
// keys.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

} // namespace

// Receives the launcher entry updates docks listen for.
class BadgeListener : public QObject
{
    Q_OBJECT
public:
    // Every Update signal received, in arrival order, as the entry URI paired with its properties.
    QList<QPair<QString, QVariantMap>> updates;
public Q_SLOTS:
    void update(const QString &entry, const QVariantMap &properties)
    {
        updates.append({entry, properties});
    }
};

class TestAttentionChannel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestBringsTheWindowForwardWithABadge();
    void repeatedRequestsAndClearsLeaveOneState();
    void otherMethodsAreNotImplemented();

private:
    // Calls the attention channel with no argument and runs the event loop until the reply
    // arrives, or until await's 30 s watchdog throws.
    ChannelReply call(ChannelMessenger &messenger, const QString &method)
    {
        return test::await(
                messenger.call(AttentionChannelHandler::channelName(), method, QVariant()));
    }
};

void TestAttentionChannel::requestBringsTheWindowForwardWithABadge()
{
    BadgeListener listener;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Empty service and path match a sender from anywhere. Without a connected bus or a successful
    // subscription, the window checks still run and only the badge-signal checks are skipped at
    // the end.
    const bool listening = bus.isConnected()
                           && bus.connect(QString(),
                                          QString(),
                                          key("com.canonical.Unity.LauncherEntry"),
                                          key("Update"),
                                          &listener,
                                          SLOT(update(QString, QVariantMap)));

    QWidget window;
    window.resize(400, 300);
    // The window starts minimized so the test can see the request restore it.
    window.showMinimized();
    ChannelMessenger messenger;
    AttentionChannelHandler handler(&messenger, &window);

    const ChannelReply reply = call(messenger, key("requestApprovalAttention"));
    QCOMPARE(reply.kind, ChannelReply::Kind::Value);
    QVERIFY(reply.value.isNull());
    QVERIFY(handler.attentionOutstanding());
    QVERIFY(handler.badgeShown());
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    // Activation depends on the window system and may arrive later, so it is polled for up to 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 5000);

    QCOMPARE(call(messenger, key("clearApprovalAttention")).kind, ChannelReply::Kind::Value);
    QVERIFY(!handler.badgeShown());
    QVERIFY(!handler.attentionOutstanding());

    if (!listening)
        QSKIP("no session bus: the badge signal cannot be observed");
    // Expects exactly two updates: the request sends count-visible and urgent as true, and the
    // clear sends count-visible as false.
    QTRY_COMPARE_WITH_TIMEOUT(listener.updates.size(), 2, 5000);
    QCOMPARE(listener.updates.at(0).first, key("application://orvane-ai.desktop"));
    QCOMPARE(listener.updates.at(0).second.value(key("count-visible")), QVariant(true));
    QCOMPARE(listener.updates.at(0).second.value(key("urgent")), QVariant(true));
    QCOMPARE(listener.updates.at(1).second.value(key("count-visible")), QVariant(false));
}

void TestAttentionChannel::repeatedRequestsAndClearsLeaveOneState()
{
    QWidget window;
    window.show();
    ChannelMessenger messenger;
    AttentionChannelHandler handler(&messenger, &window);
    // A second request while one is outstanding, and a second clear after the state is cleared,
    // must both leave a single state behind. The replies are not checked here.
    call(messenger, key("requestApprovalAttention"));
    call(messenger, key("requestApprovalAttention"));
    QVERIFY(handler.attentionOutstanding());
    call(messenger, key("clearApprovalAttention"));
    call(messenger, key("clearApprovalAttention"));
    QVERIFY(!handler.attentionOutstanding());
    QVERIFY(!handler.badgeShown());
}

void TestAttentionChannel::otherMethodsAreNotImplemented()
{
    ChannelMessenger messenger;
    {
        QWidget window;
        AttentionChannelHandler handler(&messenger, &window);
        // "bounce" is not a channel method, so even a live handler answers NotImplemented.
        QCOMPARE(call(messenger, key("bounce")).kind, ChannelReply::Kind::NotImplemented);
    }
    // The window and the handler are gone: the channel is unanswered, not dangling.
    QCOMPARE(call(messenger, key("requestApprovalAttention")).kind,
             ChannelReply::Kind::NotImplemented);
}

// QApplication is needed because the handler works on a QWidget; the macro also installs the
// strict message handler.
ORVANE_TEST_MAIN_APP(QApplication, TestAttentionChannel)
#include "tst_attentionchannel.moc"
