#pragma once

#include <QObject>
#include <QString>

// The operating system's text-to-speech, reduced to what the device voice needs. Calls return
// false when the platform refuses them. Events arrive on the main loop: an utterance started,
// completed, was cancelled by the platform, or failed.
class SystemSpeechEngine : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~SystemSpeechEngine() override = default;

    // When false, speak() returns once the utterance is handed over; the end comes as completed().
    virtual void setAwaitSpeakCompletion(bool await) = 0;
    // A BCP-47 tag such as "en-US".
    virtual bool setLanguage(const QString &tag) = 0;
    // 1.0 is normal speed and normal pitch; the platform maps them to its own scale.
    virtual bool setSpeechRate(double rate) = 0;
    virtual bool setPitch(double pitch) = 0;
    virtual bool speak(const QString &text) = 0;
    // Cuts off the utterance; its end is not reported as an event.
    virtual void stop() = 0;

Q_SIGNALS:
    void started();
    void completed();
    void cancelled();
    void errorOccurred(const QString &message);
};
