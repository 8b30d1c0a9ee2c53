#pragma once

#include "platform/audio_input.h"

#include <QAudio>
#include <QAudioDevice>
#include <QByteArray>
#include <QPointer>

class QAudioSource;
class QIODevice;

// Capture from the system's default input through Qt Multimedia, in push mode: every block the
// sound server delivers becomes one chunk. No gain control, echo cancellation or noise
// suppression is asked for; the recogniser wants the plain signal.
class QtAudioInput : public AudioInput
{
    Q_OBJECT

public:
    // An empty id means the system's default input: on Linux the sound server's default source,
    // which Qt 6.4 does not find by itself; a caller that knows its device can name it.
    explicit QtAudioInput(QByteArray deviceId = {}, QObject *parent = nullptr);
    ~QtAudioInput() override;

    // Qt 6.4 on the desktop has no permission API: the operating system refuses access by not
    // offering an input device, so a missing default input is treated as refused permission.
    bool hasPermission() override;
    std::optional<QString> start() override;
    void stop() override;

private:
    QAudioDevice device() const;
    void onStateChanged(QAudio::State state);
    void onReadyRead();

    // Owned as a child: it may be stopping inside its own signal, so it is released with deleteLater.
    QAudioSource *m_source = nullptr;
    QByteArray m_deviceId;
    QPointer<QIODevice> m_device;
    bool m_stopping = false;
};
