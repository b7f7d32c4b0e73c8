/*
 * Tests the in-process channels. A ChannelMessenger holds a method handler or a stream handler for
 * each channel name, MethodChannel and EventChannel reach those handlers through it, and
 * channelCopy limits which values may cross. Method calls are coroutines awaited with test::await.
 * Error replies surface as ChannelError, unhandled methods and channels as ChannelNotImplemented,
 * and values the codec cannot carry as FormatError.
 */
#include <core/channels.h>
#include <core/failure.h>

#include <testsupport.h>

using namespace orvane;

namespace {

// Gives one method name for each reply kind the tests check: echoed arguments, an error with a
// code and a message, a value the codec cannot carry, and not-implemented for any other name.
QCoro::Task<ChannelReply> echoHandler(QString method, QVariant arguments)
{
    if (method == QLatin1String("echo"))
        co_return ChannelReply::success(arguments);
    if (method == QLatin1String("fail"))
        co_return ChannelReply::error(QStringLiteral("invalid_update_path"), QStringLiteral("Güncelleme yolu geçersiz."));
    if (method == QLatin1String("bad"))
        co_return ChannelReply::success(QVariant::fromValue(QObjectList()));
    co_return ChannelReply::notImplemented();
}

} // namespace

class TestChannels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void methodRepliesValueErrorOrNotImplemented();
    void onlyCodecTypesCross();
    void eventsReachOnlyListeningSide();
};

void TestChannels::methodRepliesValueErrorOrNotImplemented()
{
    ChannelMessenger messenger;
    messenger.setMethodHandler(QStringLiteral("com.orvane.ai/update"), &echoHandler);
    const MethodChannel channel(&messenger, QStringLiteral("com.orvane.ai/update"));

    // The nested list holds a bool, a real and a null QVariant, so the echo comparison checks that
    // each of these kinds comes back equal after crossing the channel.
    const QVariantMap args{{QStringLiteral("path"), QStringLiteral("/tmp/x.dmg")},
                           {QStringLiteral("n"), 3},
                           {QStringLiteral("list"), QVariantList{true, 1.5, QVariant()}}};
    QCOMPARE(test::await(channel.invokeMethod(QStringLiteral("echo"), args)), QVariant(args));

    try {
        test::await(channel.invokeMethod(QStringLiteral("fail")));
        QFAIL("expected an error reply");
    } catch (const ChannelError &error) {
        QCOMPARE(error.code(), QStringLiteral("invalid_update_path"));
        QCOMPARE(error.message(), QStringLiteral("Güncelleme yolu geçersiz."));
    }
    // This channel has a handler, but that handler's not-implemented reply for 'other' raises the
    // same exception as the channel with no handler below.
    QVERIFY_THROWS_EXCEPTION(ChannelNotImplemented, test::await(channel.invokeMethod(QStringLiteral("other"))));
    const MethodChannel unregistered(&messenger, QStringLiteral("com.orvane.ai/attention"));
    QVERIFY_THROWS_EXCEPTION(ChannelNotImplemented, test::await(unregistered.invokeMethod(QStringLiteral("x"))));
    // A handler that answers with something the codec cannot carry fails the call.
    QVERIFY_THROWS_EXCEPTION(FormatError, test::await(channel.invokeMethod(QStringLiteral("bad"))));
}

void TestChannels::onlyCodecTypesCross()
{
    // A QStringList comes out as a QVariantList, so the copy converts values to the codec's own
    // types rather than keeping the Qt type.
    QCOMPARE(channelCopy(QStringList{QStringLiteral("a")}), QVariant(QVariantList{QStringLiteral("a")}));
    QCOMPARE(channelCopy(QVariant(QByteArray("\x01\x02"))), QVariant(QByteArray("\x01\x02")));
    QVERIFY_THROWS_EXCEPTION(FormatError, channelCopy(QVariant(QUrl(QStringLiteral("https://x")))));
    QVERIFY_THROWS_EXCEPTION(FormatError, channelCopy(QVariantMap{{QStringLiteral("k"), QVariant(QPoint(1, 2))}}));
}

void TestChannels::eventsReachOnlyListeningSide()
{
    ChannelMessenger messenger;
    bool hostSeesListener = false;
    messenger.setStreamHandler(QStringLiteral("com.orvane.ai/voice/events"),
                               [&](bool listening) { hostSeesListener = listening; });
    EventChannel events(&messenger, QStringLiteral("com.orvane.ai/voice/events"));
    QVariantList received;
    connect(&events, &EventChannel::event, this, [&](const QVariant &v) { received.append(v); });

    // Sent before listen(). The final count of 1 shows this event is dropped rather than delivered
    // later.
    messenger.sendEvent(QStringLiteral("com.orvane.ai/voice/events"), 1);
    QVERIFY(received.isEmpty());
    events.listen();
    QVERIFY(hostSeesListener);
    messenger.sendEvent(QStringLiteral("com.orvane.ai/voice/events"), QVariantMap{{QStringLiteral("type"), QStringLiteral("wake")}});
    // This uses a different channel name, so it never reaches this EventChannel.
    messenger.sendEvent(QStringLiteral("com.orvane.ai/other"), 2);
    QCOMPARE(received.size(), 1);
    // cancel() reports false to the stream handler, just as listen() reported true.
    events.cancel();
    QVERIFY(!hostSeesListener);
}

ORVANE_TEST_MAIN(TestChannels)
#include "tst_channels.moc"
