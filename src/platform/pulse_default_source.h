#pragma once

#include <QByteArray>

// The name of the sound server's default source on a Linux desktop with PulseAudio (or
// PipeWire's PulseAudio service). Qt 6.4's PulseAudio backend never marks any input as the
// default (it compares the sources with the default sink's name), so its default input is just
// the first source it lists. libpulse is loaded at run time, as Qt Multimedia has it loaded
// anyway: no build dependency, and nothing at all where there is no PulseAudio.
class PulseDefaultSource
{
public:
    // Empty when there is no sound server, it does not answer within the limit, or it names no
    // default source.
    static QByteArray name(int timeoutMs = 1000);
};
