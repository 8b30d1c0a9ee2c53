// Text preparation and WAV building of the offline synthesiser: pure functions, no peers.
#include "services/tts/tts_service_sherpa.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>

class TstTtsText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutsAndCleans_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("sentences");
        QTest::newRow("chinese marks cut") << u"你好！今天怎么样？"_qs << QStringList{u"你好"_qs, u"今天怎么样"_qs};
        QTest::newRow("ascii full stop does not cut") << u"Hello. How are you?"_qs << QStringList{u"Hello. How are you"_qs};
        QTest::newRow("bold and emoji") << u"**Great** job 👍"_qs << QStringList{u"Great job"_qs};
        QTest::newRow("link kept, image dropped") << u"See [the list](x) and ![pic](y) now"_qs
                                                  << QStringList{u"See the list and now"_qs};
        QTest::newRow("only emoji and markup") << u"👍🎉 ✨ **"_qs << QStringList{};
        QTest::newRow("semicolons, line breaks, runs") << u"a；b;c\n\nd!?e"_qs
                                                       << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs};
        QTest::newRow("comma and colon do not cut") << u"好的，我们继续：下一题"_qs << QStringList{u"好的，我们继续：下一题"_qs};
        QTest::newRow("flag, variation selector, circled digit")
            << u"🇨🇳加油！☀️晴天；①第一"_qs << QStringList{u"加油"_qs, u"晴天"_qs, u"第一"_qs};
        QTest::newRow("headings, quotes, code, tildes")
            << u"# 标题\n> 引用 `code` ~~old~~ snake_case"_qs << QStringList{u"标题"_qs, u"引用 code old snakecase"_qs};
        QTest::newRow("unicode white space collapses") << u"你好\u3000\t 世界 "_qs << QStringList{u"你好 世界"_qs};
        QTest::newRow("question mark inside a link target") << u"[文档](http://a.example/?q=1)很好"_qs
                                                          << QStringList{u"文档很好"_qs};
        QTest::newRow("link without text") << u"看这里[](http://x)。"_qs << QStringList{u"看这里"_qs};
    }
    void cutsAndCleans()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, sentences);
        QCOMPARE(TtsServiceImpl::_splitSentences(reply), sentences);
    }

    // One second at 24 kHz: 20 ms of silence, an 80 ms linear fade-in, then 1.15 × the input,
    // clipped, as 16-bit PCM after a 44-byte header.
    void wavBytesForOneSecond()
    {
        const int r = 24000, n = 24000;
        QList<float> samples(n);
        for (int i = 0; i < n; ++i)
            samples[i] = (i % 2 == 0) ? 0.5f : -0.9f;
        const QByteArray wav = TtsServiceImpl::_wavBytes(samples, r);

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
        const QByteArray wav = TtsServiceImpl::_wavBytes(QList<float>(4, 0.8f), 16000);
        QCOMPARE(wav.size(), 44 + 2 * (320 + 4));
        const auto *p = reinterpret_cast<const uchar *>(wav.constData()) + 44 + 2 * 320;
        QCOMPARE(int(qFromLittleEndian<qint16>(p)), int(std::lround(double(float(0.92 / 4)) * 32767.0)));
        QCOMPARE(int(qFromLittleEndian<qint16>(p + 6)), int(std::lround(double(float(0.92)) * 32767.0)));
    }
};

QTEST_GUILESS_MAIN(TstTtsText)
#include "tst_tts_text.moc"
