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
// instance, is not ours to do).
class SpeechSynthesizer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether a synthesiser is reachable.
    virtual bool available() = 0;
    virtual QList<SynthesizerVoice> voices() = 0;
    // Empty: the system's default voice.
    virtual void useVoice(const QString &identifier) = 0;
    // Starts speaking; false when the synthesiser refused. `finished` follows a true answer.
    virtual bool speak(const QString &text) = 0;
    // Ends the text being spoken; no `finished` follows.
    virtual void stop() = 0;

Q_SIGNALS:
    void finished(bool successful);
};

} // namespace orvane
