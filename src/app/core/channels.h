#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <QCoro/QCoroTask>

#include <functional>

namespace orvane {

// Copies a value crossing a channel and checks that it only holds what the channel codec
// carries: null, booleans, integers, reals, text, bytes, lists and text-keyed maps.
// Throws FormatError otherwise.
QVariant channelCopy(const QVariant &value);

// The answer of a channel call: a value, an error with code and message, or "not implemented".
struct ChannelReply
{
    enum class Kind { Value, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static ChannelReply success(QVariant value = {});
    static ChannelReply error(QString code, QString message, QVariant details = {});
    static ChannelReply notImplemented();
};

// A call that ended in an error reply.
class ChannelError : public std::exception
{
public:
    ChannelError(QString channel, QString code, QString message, QVariant details = {});
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const QVariant &details() const { return m_details; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QString m_message;
    QVariant m_details;
    QByteArray m_what;
};

// Nobody answers the method on this channel.
class ChannelNotImplemented : public std::exception
{
public:
    ChannelNotImplemented(QString channel, QString method);
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// The meeting point of the host and the application. The host registers a handler per
// method channel and a stream per event channel; the application calls and listens.
// Values are copied on each side.
class ChannelMessenger final : public QObject
{
    Q_OBJECT
public:
    using MethodHandler = std::function<QCoro::Task<ChannelReply>(QString method, QVariant arguments)>;

    explicit ChannelMessenger(QObject *parent = nullptr);

    void setMethodHandler(const QString &channel, MethodHandler handler);
    QCoro::Task<ChannelReply> call(QString channel, QString method, QVariant arguments);

    // Event channels: the host side sends; listeners see the value, an error, or the end.
    void sendEvent(const QString &channel, const QVariant &value);
    void sendEventError(const QString &channel, const QString &code, const QString &message);
    void endEvents(const QString &channel);

    // Called by the host when an application side starts or stops listening.
    using StreamHandler = std::function<void(bool listening)>;
    void setStreamHandler(const QString &channel, StreamHandler handler);
    void setListening(const QString &channel, bool listening);

Q_SIGNALS:
    void eventReceived(const QString &channel, const QVariant &value);
    void eventErrorReceived(const QString &channel, const QString &code, const QString &message);
    void eventsEnded(const QString &channel);

private:
    QHash<QString, MethodHandler> m_methodHandlers;
    QHash<QString, StreamHandler> m_streamHandlers;
};

// The application side of one named method channel.
class MethodChannel
{
public:
    MethodChannel(ChannelMessenger *messenger, QString name);
    const QString &name() const { return m_name; }
    // The reply's value; throws ChannelError or ChannelNotImplemented.
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

private:
    ChannelMessenger *m_messenger;
    QString m_name;
};

// The application side of one named event channel.
class EventChannel final : public QObject
{
    Q_OBJECT
public:
    EventChannel(ChannelMessenger *messenger, QString name, QObject *parent = nullptr);
    ~EventChannel() override;
    void listen();
    void cancel();
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void event(const QVariant &value);
    void error(const QString &code, const QString &message);
    void ended();

private:
    QPointer<ChannelMessenger> m_messenger;
    QString m_name;
    bool m_listening = false;
};

} // namespace orvane
