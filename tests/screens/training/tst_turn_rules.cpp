/*
 * Table-driven checks of the turn rules: how English-like an answer is, the low-quality filter for
 * recognised speech, the band text for a score, the text for a byte size and the model-download
 * question. Each _data slot lists inputs with their expected results, and its paired slot makes
 * one turnrules call per row, so neighbouring boundary values sit side by side in each table.
 */
#include "screens/training/turn_rules.h"

#include <QtTest>

class TestTurnRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void likelyEnglish_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("english");
        // 1 letter against 4 code units.
        QTest::newRow("one letter, three ideographs") << QStringLiteral("a苹果树") << false;
        // 2 against 4.
        QTest::newRow("two letters, space, ideograph") << QStringLiteral("ab 果") << true;
        // exactly one third is not more than one third.
        QTest::newRow("three of nine") << QStringLiteral("abc苹果树苹果树") << false;
        // An empty string has no letters and reads as not English.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("plain English") << QStringLiteral("Hello there") << true;
        // A surrogate pair counts two code units: 2 letters against 4 units is still English.
        QTest::newRow("emoji counts two units") << QStringLiteral("hi😀") << true;
        // 1 letter against 5 code units (h plus two surrogate pairs) is under a third.
        QTest::newRow("emoji and one letter") << QStringLiteral("h😀😀") << false;
    }
    void likelyEnglish()
    {
        QFETCH(QString, text);
        QFETCH(bool, english);
        QCOMPARE(turnrules::isLikelyEnglish(text), english);
    }

    void lowQuality_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("low");
        // By these rows, text is low quality unless it holds a digit, an underscore, a Latin
        // letter or an ideograph from U+4E00 to U+9FFF; Cyrillic letters and U+3400 do not count.
        QTest::newRow("ideographic full stop") << QStringLiteral("。") << true;
        QTest::newRow("punctuation and symbols") << QStringLiteral("?!…~") << true;
        QTest::newRow("other script") << QStringLiteral("привет") << true;
        QTest::newRow("digit") << QStringLiteral("。3") << false;
        QTest::newRow("underscore") << QStringLiteral("_") << false;
        QTest::newRow("letter") << QStringLiteral("a.") << false;
        // Both ends of the ideograph block count, checked one per row.
        QTest::newRow("first ideograph") << QString(QChar(0x4E00)) << false;
        QTest::newRow("last ideograph") << QString(QChar(0x9FFF)) << false;
        QTest::newRow("outside the block") << QString(QChar(0x3400)) << true;
    }
    void lowQuality()
    {
        QFETCH(QString, text);
        QFETCH(bool, low);
        QCOMPARE(turnrules::isAsrLowQuality(text), low);
    }

    void bands_data()
    {
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("band");
        // 0.8 is the lowest score in the minor-error band; 0.79 already falls into the band it
        // shares with 0.5.
        QTest::newRow("1.0") << 1.0 << QStringLiteral("完全正确（说出/写出答案）");
        QTest::newRow("0.8") << 0.8 << QStringLiteral("意思对，仅小错（单复数/时态/冠词/轻微拼写）");
        QTest::newRow("0.79") << 0.79 << QStringLiteral("答出意思但未精确说出（近义/描述/上义词/部分）");
        QTest::newRow("0.5") << 0.5 << QStringLiteral("答出意思但未精确说出（近义/描述/上义词/部分）");
        // 0.3 and 0.05 land in different bands, so a boundary lies between them.
        QTest::newRow("0.3") << 0.3 << QStringLiteral("方向对但偏差大");
        QTest::newRow("0.05") << 0.05 << QStringLiteral("方向/内容明显偏差");
        QTest::newRow("0") << 0.0 << QStringLiteral("无关或未作答");
    }
    void bands()
    {
        QFETCH(double, score);
        QFETCH(QString, band);
        QCOMPARE(turnrules::bandText(score), band);
    }

    void sizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Negative and zero sizes both read as unknown.
        QTest::newRow("unknown") << qint64(-1) << QStringLiteral("体积未知");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("体积未知");
        // Sizes round to the nearest mebibyte: 1572864 bytes is 1.5 and rounds up to 2, while
        // 524287 is just under 0.5 and rounds to 0.
        QTest::newRow("half rounds up") << qint64(1048576 * 3 / 2) << QStringLiteral("约 2 MB");
        QTest::newRow("below half") << qint64(1048576 / 2 - 1) << QStringLiteral("约 0 MB");
        QTest::newRow("228 MB") << qint64(228) * 1048576 << QStringLiteral("约 228 MB");
    }
    void sizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The prefix appears only before a known size; the unknown rows expect no prefix.
        QCOMPARE(turnrules::sizeText(bytes, QStringLiteral("约 ")), text);
    }

    void downloadQuestion()
    {
        // Two and three mebibytes give a 5 MB total in the header and one bullet per model.
        const QString both = turnrules::modelDownloadText(2 * 1048576, 3 * 1048576);
        QVERIFY(both.startsWith(QStringLiteral("首次使用离线语音需下载以下模型（合计约 5 MB）：\n\n"
                                               "• 语音识别模型（识别你说的话）：约 2 MB\n"
                                               "• 语音合成模型（老师的朗读）：约 3 MB\n\n仅下载一次")));
        QVERIFY(both.endsWith(QStringLiteral("建议在 Wi-Fi 环境下下载。是否现在下载？")));
        // Unknown sizes (-1) still get a line, and the total counts them as 0.
        const QString unknown = turnrules::modelDownloadText(-1, 0);
        QVERIFY(unknown.startsWith(QStringLiteral("首次使用离线语音需下载以下模型（体积未知）：\n\n"
                                                  "• 语音识别模型（识别你说的话）：体积未知\n\n")));
        // A second model of zero bytes gets no line.
        QVERIFY(!unknown.contains(QStringLiteral("语音合成模型")));
    }
};

// No window is needed, so the runner uses a core application.
QTEST_GUILESS_MAIN(TestTurnRules)
#include "tst_turn_rules.moc"
