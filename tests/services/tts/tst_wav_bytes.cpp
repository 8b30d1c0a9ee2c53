// The in-memory WAV the offline synthesiser plays: a pure function, no peers.
#include "services/tts/wav_bytes.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

class TstWavBytes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One second at 24 kHz: 20 ms of silence, an 80 ms linear fade-in, then 1.15 × the input,
    // clipped, as 16-bit PCM after a 44-byte header.
    void wavBytesForOneSecond()
    {
        const int r = 24000, n = 24000;
        QList<float> samples(n);
        for (int i = 0; i < n; ++i)
            samples[i] = (i % 2 == 0) ? 0.5f : -0.9f;
        const QByteArray wav = ttsaudio::wavBytes(samples, r);

        QCOMPARE(wav.size(), 44 + 2 * 24480);
        const auto *p = reinterpret_cast<const uchar *>(wav.constData());
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        QCOMPARE(qFromLittleEndian<quint32>(p + 4), quint32(36 + 2 * 24480));
        QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(qFromLittleEndian<quint32>(p + 16), 16u);
        QCOMPARE(qFromLittleEndian<quint16>(p + 20), quint16(1));
        QCOMPARE(qFromLittleEndian<quint16>(p + 22), quint16(1));
        QCOMPARE(qFromLittleEndian<quint32>(p + 24), quint32(r));
        QCOMPARE(qFromLittleEndian<quint32>(p + 28), quint32(2 * r));
        QCOMPARE(qFromLittleEndian<quint16>(p + 32), quint16(2));
        QCOMPARE(qFromLittleEndian<quint16>(p + 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(qFromLittleEndian<quint32>(p + 40), quint32(2 * 24480));

        auto pcm = [&](int k) { return int(qFromLittleEndian<qint16>(p + 44 + 2 * k)); };
        for (int k = 0; k < 480; ++k)
            QCOMPARE(pcm(k), 0);
        for (int i = 0; i < n; ++i) {
            double x = double(samples[i]) * 1.15;
            if (i < 1920)
                x = x * (i + 1) / 1920.0;
            x = std::clamp(x, -1.0, 1.0);
            const int expected = int(std::lround(double(float(x)) * 32767.0));
            if (pcm(480 + i) != expected)
                QFAIL(qPrintable(QStringLiteral("sample %1: %2 != %3").arg(i).arg(pcm(480 + i)).arg(expected)));
        }
        // Spot checks that do not lean on the formula above: rising, then steady, then clipped.
        QVERIFY(pcm(480) > 0 && pcm(480) < 20);
        QVERIFY(pcm(480 + 1918) > pcm(480 + 2));
        QCOMPARE(pcm(480 + 2000), int(std::lround(double(float(0.575)) * 32767.0)));
        QCOMPARE(pcm(480 + 2001), -32767);
    }

    // A very short sound fades in over all of its samples.
    void wavBytesShorterThanTheFade()
    {
        const QByteArray wav = ttsaudio::wavBytes(QList<float>(4, 0.8f), 16000);
        QCOMPARE(wav.size(), 44 + 2 * (320 + 4));
        const auto *p = reinterpret_cast<const uchar *>(wav.constData()) + 44 + 2 * 320;
        QCOMPARE(int(qFromLittleEndian<qint16>(p)), int(std::lround(double(float(0.92 / 4)) * 32767.0)));
        QCOMPARE(int(qFromLittleEndian<qint16>(p + 6)), int(std::lround(double(float(0.92)) * 32767.0)));
    }
};

QTEST_GUILESS_MAIN(TstWavBytes)
#include "tst_wav_bytes.moc"
