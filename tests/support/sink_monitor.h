#pragma once

// What the learner hears: a recording of the test rig's output sink (its PulseAudio monitor),
// and the comparison of that recording with the sounds that were rendered.

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sinkmonitor {

// Mono 32-bit float at this rate, whatever the sink runs at.
inline constexpr int kRate = 24000;
// A sample above this is sound; a run of at least kMinSilence samples below it is a silence.
inline constexpr float kLoud = 0.02f;
inline constexpr int kMinSilence = kRate / 1000; // 1 ms

// Records the default sink's monitor from start() until stop().
class Recorder
{
public:
    bool start()
    {
        m_process.start(QStringLiteral("parec"),
                        {QStringLiteral("-d"), QStringLiteral("@DEFAULT_MONITOR@"), QStringLiteral("--raw"),
                         QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                         QStringLiteral("--format=float32le"), QStringLiteral("--latency-msec=10")});
        return m_process.waitForStarted(10000);
    }
    QList<float> stop()
    {
        m_process.terminate();
        m_process.waitForFinished(10000);
        const QByteArray bytes = m_process.readAllStandardOutput();
        QList<float> samples(bytes.size() / qsizetype(sizeof(float)));
        std::memcpy(samples.data(), bytes.constData(), size_t(samples.size()) * sizeof(float));
        return samples;
    }

private:
    QProcess m_process;
};

// The sound of one recording or rendering: where it starts and ends, and the silences of at
// least kMinSilence samples inside it.
struct Shape
{
    qsizetype first = -1; // first loud sample, -1 when all is silent
    qsizetype last = -1;
    QList<qsizetype> silences; // lengths of the inner silences, in order
    qsizetype loud() const
    {
        if (first < 0)
            return 0;
        qsizetype n = last - first + 1;
        for (qsizetype s : silences)
            n -= s;
        return n;
    }
};

inline Shape shapeOf(const QList<float> &samples)
{
    Shape shape;
    qsizetype run = 0;
    for (qsizetype i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) < kLoud) {
            ++run;
            continue;
        }
        if (shape.first < 0)
            shape.first = i;
        else if (run >= kMinSilence)
            shape.silences.append(run);
        run = 0;
        shape.last = i;
    }
    return shape;
}

struct Heard
{
    double share = 0.0;        // loud samples heard / loud samples rendered
    double largestGapMs = 0.0; // the longest silence between two sounds that was not rendered
};

// Compares a recording with the sounds played into it one after the other (all at kRate).
inline Heard compare(const QList<float> &recording, const QList<QList<float>> &sounds)
{
    Heard heard;
    const Shape recorded = shapeOf(recording);
    qsizetype rendered = 0;
    qsizetype silenceIndex = 0;
    for (qsizetype i = 0; i < sounds.size(); ++i) {
        const Shape own = shapeOf(sounds[i]);
        rendered += own.loud();
        silenceIndex += own.silences.size();
        if (i + 1 == sounds.size() || own.first < 0)
            break;
        // The silence between sound i and i + 1 in the recording, less what the two carry
        // themselves at their ends.
        const Shape next = shapeOf(sounds[i + 1]);
        const qsizetype carried = qsizetype(sounds[i].size()) - 1 - own.last + next.first;
        const qsizetype between = silenceIndex < recorded.silences.size() ? recorded.silences[silenceIndex] : 0;
        if (between >= kMinSilence)
            ++silenceIndex;
        heard.largestGapMs = std::max(heard.largestGapMs, double(std::max<qsizetype>(between - carried, 0)) * 1000.0 / kRate);
    }
    heard.share = rendered > 0 ? double(recorded.loud()) / double(rendered) : 0.0;
    return heard;
}

// The samples of a plain 44-byte-header mono 16-bit WAV (what the synthesis service plays).
inline QList<float> wavSamples(const QByteArray &wav)
{
    QList<float> samples;
    for (qsizetype i = 44; i + 1 < wav.size(); i += 2) {
        const qint16 v = qint16(quint16(uchar(wav[i])) | quint16(uchar(wav[i + 1])) << 8);
        samples.append(float(v) / 32768.0f);
    }
    return samples;
}

// A tone of `seconds` at `hz`, amplitude 0.5, at kRate.
inline QList<float> tone(double seconds, double hz)
{
    QList<float> samples(qsizetype(seconds * kRate));
    for (qsizetype i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * float(std::sin(2.0 * M_PI * hz * double(i) / kRate));
    return samples;
}

} // namespace sinkmonitor
