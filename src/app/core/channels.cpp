/*
 * Carries calls and events between a host and the application through a ChannelMessenger. The host
 * registers per-channel method and stream handlers. MethodChannel turns call replies into values
 * or exceptions, and EventChannel filters the messenger's broadcast signals by its own name while
 * listening. Values crossing the messenger pass through channelCopy, which rebuilds them from the
 * allowed types and throws FormatError on anything else. EventChannel reports listen, cancel and
 * destruction to the host through setListening.
 */
#include "channels.h"

#include "failure.h"

#include <QPointer>

namespace orvane {

QVariant channelCopy(const QVariant &value)
{
    // Both invalid and null variants become an invalid QVariant, so a null of any type passes,
    // even an unsupported one.
    if (!value.isValid() || value.isNull())
        return {};
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double:
    case QMetaType::QString:
        return value;
    case QMetaType::ULongLong:
        // Unsigned 64-bit values are narrowed to signed: 9223372036854775807 passes, one more
        // throws.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            throw FormatError(QStringLiteral("channel value: integer out of range"));
        return QVariant(value.toLongLong());
    case QMetaType::QByteArray:
        // Builds a new array from the raw bytes, so the result has its own buffer rather than
        // sharing the caller's.
        return QVariant(QByteArray(value.toByteArray().constData(), value.toByteArray().size()));
    case QMetaType::QVariantList: {
        QVariantList out;
        const QVariantList list = value.toList();
        out.reserve(list.size());
        // Elements are checked recursively, so one bad value anywhere in the tree makes the whole
        // value throw.
        for (const QVariant &element : list)
            out.append(channelCopy(element));
        return out;
    }
    case QMetaType::QStringList: {
        // A string list comes out as a plain variant list of strings.
        QVariantList out;
        for (const QString &s : value.toStringList())
            out.append(s);
        return out;
    }
    case QMetaType::QVariantMap: {
        QVariantMap out;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            out.insert(it.key(), channelCopy(it.value()));
        return out;
    }
    default:
        // Any other type, such as QDateTime, is refused and named in the message.
        throw FormatError(QStringLiteral("channel value: unsupported type ")
                          + QString::fromLatin1(value.metaType().name()));
    }
}

ChannelReply ChannelReply::success(QVariant value)
{
    ChannelReply reply;
    reply.kind = Kind::Value;
    reply.value = std::move(value);
    return reply;
}

ChannelReply ChannelReply::error(QString code, QString message, QVariant details)
{
    ChannelReply reply;
    reply.kind = Kind::Error;
    reply.errorCode = std::move(code);
    reply.errorMessage = std::move(message);
    reply.errorDetails = std::move(details);
    return reply;
}

ChannelReply ChannelReply::notImplemented()
{
    // A default-constructed reply already has Kind::NotImplemented.
    return {};
}

ChannelError::ChannelError(QString channel, QString code, QString message, QVariant details)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_details(std::move(details))
    , m_what((channel + QStringLiteral(": ") + m_code + QStringLiteral(" ") + m_message).toUtf8())
{}

ChannelNotImplemented::ChannelNotImplemented(QString channel, QString method)
    : m_what((QStringLiteral("no handler for ") + method + QStringLiteral(" on ") + channel).toUtf8())
{}

ChannelMessenger::ChannelMessenger(QObject *parent)
    : QObject(parent)
{}

void ChannelMessenger::setMethodHandler(const QString &channel, MethodHandler handler)
{
    // An empty handler unregisters the channel, so later calls reply "not implemented".
    if (handler)
        m_methodHandlers.insert(channel, std::move(handler));
    else
        m_methodHandlers.remove(channel);
}

QCoro::Task<ChannelReply> ChannelMessenger::call(QString channel, QString method, QVariant arguments)
{
    const auto it = m_methodHandlers.constFind(channel);
    // An unknown channel is not an error here; MethodChannel turns this reply into
    // ChannelNotImplemented.
    if (it == m_methodHandlers.constEnd())
        co_return ChannelReply::notImplemented();
    const MethodHandler handler = it.value(); // a copy: the handler may be replaced meanwhile
    QPointer<ChannelMessenger> self(this);
    // The arguments are copied and checked before the handler sees them, so a FormatError from
    // channelCopy fails the call before any handler runs.
    ChannelReply reply = co_await handler(std::move(method), channelCopy(arguments));
    // If the messenger was destroyed while the handler ran, the reply is dropped as "not
    // implemented".
    if (!self)
        co_return ChannelReply::notImplemented();
    // The reply is checked on the way back too: a handler that returns an unsupported type fails
    // the call with FormatError.
    reply.value = channelCopy(reply.value);
    reply.errorDetails = channelCopy(reply.errorDetails);
    co_return reply;
}

void ChannelMessenger::sendEvent(const QString &channel, const QVariant &value)
{
    // Every connected EventChannel receives this one copied value and keeps it only if the name
    // matches.
    Q_EMIT eventReceived(channel, channelCopy(value));
}

void ChannelMessenger::sendEventError(const QString &channel, const QString &code, const QString &message)
{
    Q_EMIT eventErrorReceived(channel, code, message);
}

void ChannelMessenger::endEvents(const QString &channel)
{
    Q_EMIT eventsEnded(channel);
}

void ChannelMessenger::setStreamHandler(const QString &channel, StreamHandler handler)
{
    if (handler)
        m_streamHandlers.insert(channel, std::move(handler));
    else
        m_streamHandlers.remove(channel);
}

void ChannelMessenger::setListening(const QString &channel, bool listening)
{
    const auto it = m_streamHandlers.constFind(channel);
    // A channel without a stream handler does not report the change.
    if (it != m_streamHandlers.constEnd())
        it.value()(listening);
}

MethodChannel::MethodChannel(ChannelMessenger *messenger, QString name)
    : m_messenger(messenger)
    , m_name(std::move(name))
{}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const
{
    // Copied into the coroutine frame so that the code after the await needs only locals.
    const QString channel = m_name;
    if (!m_messenger)
        throw ChannelNotImplemented(channel, method);
    const ChannelReply reply = co_await m_messenger->call(channel, method, std::move(arguments));
    switch (reply.kind) {
    case ChannelReply::Kind::Value: co_return reply.value;
    case ChannelReply::Kind::Error:
        throw ChannelError(channel, reply.errorCode, reply.errorMessage, reply.errorDetails);
    // NotImplemented leaves the switch for the throw below, which also covers any value outside
    // the enum.
    case ChannelReply::Kind::NotImplemented: break;
    }
    throw ChannelNotImplemented(channel, method);
}

EventChannel::EventChannel(ChannelMessenger *messenger, QString name, QObject *parent)
    : QObject(parent)
    , m_messenger(messenger)
    , m_name(std::move(name))
{
    if (!m_messenger)
        return;
    // Connecting with this as the context removes the lambdas when the channel is destroyed; each
    // one filters on name and m_listening.
    connect(m_messenger, &ChannelMessenger::eventReceived, this, [this](const QString &channel, const QVariant &value) {
        if (m_listening && channel == m_name)
            Q_EMIT event(value);
    });
    connect(m_messenger, &ChannelMessenger::eventErrorReceived, this,
            [this](const QString &channel, const QString &code, const QString &message) {
                if (m_listening && channel == m_name)
                    Q_EMIT error(code, message);
            });
    connect(m_messenger, &ChannelMessenger::eventsEnded, this, [this](const QString &channel) {
        if (m_listening && channel == m_name) {
            // An end clears m_listening without calling setListening(false), so a later listen()
            // reports true again.
            m_listening = false;
            Q_EMIT ended();
        }
    });
}

EventChannel::~EventChannel()
{
    // A channel that is still listening tells the host it stops; cancel checks m_messenger, which
    // may already be gone.
    cancel();
}

void EventChannel::listen()
{
    // Repeated listen calls report to the host only once.
    if (m_listening || !m_messenger)
        return;
    m_listening = true;
    m_messenger->setListening(m_name, true);
}

void EventChannel::cancel()
{
    if (!m_listening)
        return;
    m_listening = false;
    if (m_messenger)
        m_messenger->setListening(m_name, false);
}

} // namespace orvane
