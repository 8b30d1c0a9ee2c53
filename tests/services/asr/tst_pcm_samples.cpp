// The recogniser's first steps on a captured chunk: PCM to floats and the loudness level.
#include "pcm_bytes.h"
#include "services/asr/pcm_samples.h"

#include <QtTest>

#include <cmath>

class TstPcmSamples : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void convertsLittleEndianPcm_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<float>>("expected");
        QTest::newRow("empty") << QByteArray() << QList<float>{};
        // A lone byte gives no samples at all, because only whole two-byte pairs are converted.
        QTest::newRow("odd byte dropped") << QByteArray("\x01", 1) << QList<float>{};
        // Each sample is divided by 32768, so -32768 becomes exactly -1.0, 32767 lands just below
        // 1.0, and 16384 gives 0.5.
        QTest::newRow("extremes") << pcmBytes({-32768, 32767, 0, 16384})
                                  << QList<float>{-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f};
        // pcmBytes({256}) gives one whole sample, 256/32768. The trailing 0x7f byte is half a
        // sample and is dropped.
        QTest::newRow("trailing half sample") << pcmBytes({256}) + QByteArray("\x7f", 1) << QList<float>{256.0f / 32768.0f};
    }
    void convertsLittleEndianPcm()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<float>, expected);
        const std::vector<float> got = pcmsamples::toSamples(bytes);
        QCOMPARE(QList<float>(got.begin(), got.end()), expected);
        // 1023 bytes round down to 511 whole samples.
        QCOMPARE(pcmsamples::toSamples(QByteArray(1023, '\x10')).size(), std::size_t(511));
    }

    void levelFollowsMeanPower_data()
    {
        QTest::addColumn<double>("previous");
        QTest::addColumn<float>("amplitude"); // a square wave of this amplitude
        QTest::addColumn<double>("expected");
        // The expected values in these rows follow level = 0.6 * previous + 0.4 * min(1, 3 * mean
        // square). For example, amplitude 0.1 gives mean square 0.01, so the new term is 0.4 *
        // 0.03.
        QTest::newRow("silence decays by 0.6") << 0.5 << 0.0f << 0.3;
        QTest::newRow("full scale saturates") << 0.0 << 1.0f << 0.4;
        QTest::newRow("full scale from 1 stays 1") << 1.0 << 1.0f << 1.0;
        QTest::newRow("mean square times three") << 0.0 << 0.5f << 0.4 * 0.75;
        QTest::newRow("quiet speech") << 0.2 << 0.1f << 0.6 * 0.2 + 0.4 * 0.03;
    }
    void levelFollowsMeanPower()
    {
        QFETCH(double, previous);
        QFETCH(float, amplitude);
        QFETCH(double, expected);
        // Because the wave alternates between +amplitude and -amplitude, every squared sample
        // equals amplitude², so the mean square is exactly amplitude².
        std::vector<float> wave(320);
        for (std::size_t i = 0; i < wave.size(); ++i)
            wave[i] = (i % 2 ? -amplitude : amplitude);
        const auto next = pcmsamples::nextLevel(previous, wave.data(), wave.size());
        QVERIFY(next.has_value());
        QVERIFY2(std::abs(*next - expected) < 1e-6, qPrintable(QString::number(*next)));
        // An empty block yields no level at all, rather than a decayed one.
        QVERIFY(!pcmsamples::nextLevel(previous, wave.data(), 0).has_value());
    }
};

QTEST_GUILESS_MAIN(TstPcmSamples)
#include "tst_pcm_samples.moc"
