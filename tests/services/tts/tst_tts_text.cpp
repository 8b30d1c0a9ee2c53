// Text preparation of the offline synthesiser: pure functions, no peers.
#include "services/tts/tts_text.h"

#include <QtTest>

class TstTtsText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row pairs a reply with the pieces splitSentences should return after cleaning.
    void cutsAndCleans_data()
    {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QStringList>("sentences");
        // Full-width ！ and ？ cut the text and are removed from the pieces.
        QTest::newRow("chinese marks cut") << u"你好！今天怎么样？"_qs << QStringList{u"你好"_qs, u"今天怎么样"_qs};
        // An ASCII full stop does not cut, but the trailing ASCII ? is still removed.
        QTest::newRow("ascii full stop does not cut") << u"Hello. How are you?"_qs << QStringList{u"Hello. How are you"_qs};
        QTest::newRow("bold and emoji") << u"**Great** job 👍"_qs << QStringList{u"Great job"_qs};
        // The image is dropped whole and the link keeps only its text; the double space this
        // leaves collapses to one.
        QTest::newRow("link kept, image dropped") << u"See [the list](x) and ![pic](y) now"_qs
                                                  << QStringList{u"See the list and now"_qs};
        // Pieces that are empty after cleaning are dropped, so the result is an empty list.
        QTest::newRow("only emoji and markup") << u"👍🎉 ✨ **"_qs << QStringList{};
        // Both semicolons, line breaks and runs such as "!?" each give a single cut, with no empty
        // pieces between them.
        QTest::newRow("semicolons, line breaks, runs") << u"a；b;c\n\nd!?e"_qs
                                                       << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs};
        QTest::newRow("comma and colon do not cut") << u"好的，我们继续：下一题"_qs << QStringList{u"好的，我们继续：下一题"_qs};
        QTest::newRow("flag, variation selector, circled digit")
            << u"🇨🇳加油！☀️晴天；①第一"_qs << QStringList{u"加油"_qs, u"晴天"_qs, u"第一"_qs};
        QTest::newRow("headings, quotes, code, tildes")
            << u"# 标题\n> 引用 `code` ~~old~~ snake_case"_qs << QStringList{u"标题"_qs, u"引用 code old snakecase"_qs};
        QTest::newRow("unicode white space collapses") << u"你好\u3000\t 世界 "_qs << QStringList{u"你好 世界"_qs};
        // The ? inside the link target does not cut, because the target is dropped before any
        // cutting.
        QTest::newRow("question mark inside a link target") << u"[文档](http://a.example/?q=1)很好"_qs
                                                          << QStringList{u"文档很好"_qs};
        QTest::newRow("link without text") << u"看这里[](http://x)。"_qs << QStringList{u"看这里"_qs};
    }
    void cutsAndCleans()
    {
        QFETCH(QString, reply);
        QFETCH(QStringList, sentences);
        QCOMPARE(ttstext::splitSentences(reply), sentences);
    }


    // stripForTts removes the same markup but keeps sentence marks, and it returns one string.
    void stripsMarkupWithoutCutting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("sentence marks stay") << u"你好！今天？"_qs << u"你好！今天？"_qs;
        QTest::newRow("image dropped, link text kept") << u"![a](b)看[这里](http://x?y)"_qs << u"看这里"_qs;
        QTest::newRow("emoji and markup") << u"**好** 👍 `x`"_qs << u"好 x"_qs;
        QTest::newRow("white space collapses and trims") << u" a\u3000\t b "_qs << u"a b"_qs;
        QTest::newRow("nothing left") << u"✨ ~~ #"_qs << QString();
    }
    void stripsMarkupWithoutCutting()
    {
        QFETCH(QString, text);
        QFETCH(QString, spoken);
        QCOMPARE(ttstext::stripForTts(text), spoken);
    }

    // clampRate holds the rate to [0.5, 2.0] with both ends included, whereas the device voice
    // passes 3.0 on unchanged.
    void rateIsClamped_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("clamped");
        QTest::newRow("too fast") << 3.0 << 2.0;
        QTest::newRow("too slow") << 0.2 << 0.5;
        QTest::newRow("in range") << 1.25 << 1.25;
        QTest::newRow("lower edge") << 0.5 << 0.5;
        QTest::newRow("upper edge") << 2.0 << 2.0;
    }
    void rateIsClamped()
    {
        QFETCH(double, rate);
        QFETCH(double, clamped);
        QCOMPARE(ttstext::clampRate(rate), clamped);
    }
};

QTEST_GUILESS_MAIN(TstTtsText)
#include "tst_tts_text.moc"
