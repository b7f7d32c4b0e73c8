#pragma once

#include <QList>
#include <QObject>
#include <QString>

namespace orvane {

struct SynthesizerVoice
{
    QString identifier;
    QString name;
    // The voice's locale as the system names it ("tr_TR").
    QString language;
};

// The system's speech synthesiser as the voice plugin uses it: one text at a time, stopped only
// while it speaks the plugin's text (stopping other programs' speech, a screen reader's for
// instance, is not ours to do). Reaching the speech service may take a while; until then the
// voice list is empty and texts wait.
class SpeechSynthesizer : public QObject
{
    Q_OBJECT
public:
    enum class Readiness {
        idle,       // not reached yet; nobody asked
        connecting, // being reached
        ready,      // voices known, texts are spoken
        unavailable // no speech service
    };

    using QObject::QObject;

    // Starts reaching the service unless it is reached or being reached; an unavailable service
    // is tried again after a while.
    virtual void connectService() = 0;
    virtual Readiness readiness() const = 0;
    // The installed voices (empty until ready).
    virtual QList<SynthesizerVoice> voices() const = 0;
    // Empty: the system's default voice.
    virtual void useVoice(const QString &identifier) = 0;
    // Speaks the text (after reaching the service if needed); false when there is no service.
    // `finished` follows a true answer unless `stop` comes first.
    virtual bool speak(const QString &text) = 0;
    // Ends the text being spoken; no `finished` follows.
    virtual void stop() = 0;

Q_SIGNALS:
    void finished(bool successful);
    void readinessChanged();
};

} // namespace orvane
