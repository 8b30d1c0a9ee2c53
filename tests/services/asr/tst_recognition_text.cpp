// How the recogniser's raw text becomes a result: tag, spaces, low-quality filter.
#include "services/asr/recognition_text.h"

#include <QtTest>

class TstRecognitionText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void textFilters_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("delivered");
        QTest::addColumn<bool>("lowQuality");
        // The tag is stripped first. Cleaning then collapses each run of whitespace into one space
        // and trims both ends.
        QTest::newRow("tag and spaces") << "<|en|>hello    world  " << "hello world" << false;
        // Everything up to and including the first tag is removed, including the text in front of
        // it.
        QTest::newRow("tag in the middle") << "before <|zh|> after  text" << "after text" << false;
        QTest::newRow("only the first tag") << "<|en|><|NEUTRAL|> hi" << "<|NEUTRAL|> hi" << false;
        // Angle brackets without bars still count as a tag.
        QTest::newRow("tag without bars") << "<en> ok" << "ok" << false;
        QTest::newRow("no tag") << "  plain \t\n text " << "plain text" << false;
        // The ideographic space U+3000 is collapsed and trimmed like ASCII whitespace.
        QTest::newRow("ideographic spaces") << QString::fromUtf8("<|zh|>\u3000你好\u3000\u3000世界\u3000")
                                            << QString::fromUtf8("你好 世界") << false;
        QTest::newRow("punctuation only") << QString::fromUtf8("<|zh|>。") << QString::fromUtf8("。") << true;
        QTest::newRow("empty after tag") << "<|en|>" << "" << true;
        QTest::newRow("digits count") << "<|en|> 42!" << "42!" << false;
        // Accented Latin letters on their own count as low quality, although "hello world" does
        // not.
        QTest::newRow("non-CJK letters only") << QString::fromUtf8("ñ é") << QString::fromUtf8("ñ é") << true;
    }
    void textFilters()
    {
        QFETCH(QString, raw);
        QFETCH(QString, delivered);
        QFETCH(bool, lowQuality);
        // The low-quality check runs on the text after both stripping and cleaning, so a string
        // that is empty once its tag is removed is flagged.
        const QString text = recognitiontext::cleanResult(recognitiontext::stripLangTag(raw));
        QCOMPARE(text, delivered);
        QCOMPARE(recognitiontext::isLowQuality(text), lowQuality);
    }
};

QTEST_GUILESS_MAIN(TstRecognitionText)
#include "tst_recognition_text.moc"
