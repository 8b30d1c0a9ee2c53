#pragma once

#include "platform/audio_input.h"

#include <optional>

// A microphone the test feeds by hand: records starts and stops, emits the chunks, failures and
// ends the test asks for.
class FakeAudioInput : public AudioInput
{
public:
    bool permission = true;
    std::optional<QString> startFailure;
    int starts = 0;
    int stops = 0;
    bool running = false;

    bool hasPermission() override { return permission; }
    std::optional<QString> start() override
    {
        ++starts;
        if (startFailure)
            return startFailure;
        running = true;
        return std::nullopt;
    }
    void stop() override
    {
        ++stops;
        running = false;
    }
    void feed(const QByteArray &pcm) { Q_EMIT chunk(pcm); }
    void breakStream(const QString &text) { Q_EMIT failed(text); }
    void endStream() { Q_EMIT ended(); }
};
