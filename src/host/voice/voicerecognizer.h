#pragma once

#include <QObject>
#include <QString>

namespace orvane {

// What the voice plugin listens for: the wake phrase, a request after it, or a further request
// without it after an answer.
enum class RecognitionMode { wakeWord, utterance, followUp };

// Whether on-device recognition can run, and where its model comes from.
struct RecognizerStatus
{
    bool available = false;
    // Where the user puts speech models, and the model found there (both empty where the
    // platform brings its own recogniser).
    QString modelsFolder;
    QString modelFolder;
};

// The microphone and the recogniser behind the voice plugin. One recognition runs at a time and
// carries the generation the plugin gave it; results and failures name it, so the plugin can
// ignore those of a recognition it has already stopped.
class VoiceRecognizer : public QObject
{
    Q_OBJECT
public:
    enum class StartResult { started, noDevice };
    enum class FailureKind {
        startFailed, // the microphone could not be opened
        transient,   // recognition broke off; trying again soon may work
        permanent,   // recognition cannot run (no model, no library, the device gone)
    };
    Q_ENUM(FailureKind)

    using QObject::QObject;

    virtual RecognizerStatus status() = 0;
    virtual StartResult start(RecognitionMode mode, quint64 generation) = 0;
    virtual void stop() = 0;
    // Whether the microphone is (being) captured.
    virtual bool capturing() const = 0;

Q_SIGNALS:
    // In wake-phrase mode the text heard in one stretch of speech; otherwise all the text heard
    // so far in this recognition. `final`: the recognition has ended.
    void recognized(quint64 generation, const QString &text, bool final);
    void failed(quint64 generation, orvane::VoiceRecognizer::FailureKind kind, const QString &detail);
};

} // namespace orvane
