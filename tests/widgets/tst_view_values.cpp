// The numbers the training screen derives for display: percentages rounded halves away from zero,
// the proximity band at its bounds, and the usage colour at its thresholds.
#include "widgets/view_values.h"

#include <QtTest>

#include <cmath>
#include <limits>

using viewvalues::Band;

class TestViewValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void proximityBandAndPercent_data()
    {
        QTest::addColumn<double>("score");
        QTest::addColumn<int>("band");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("share");
        // The band is decided on the raw score, not the rounded percent. For example, 0.6999 shows
        // 70 but is middle, and 0.3999 shows 40 but is low.
        QTest::newRow("0.7 is high") << 0.7 << int(Band::high) << 70 << 0.7;
        QTest::newRow("0.4 is middle") << 0.4 << int(Band::middle) << 40 << 0.4;
        QTest::newRow("0.3999 is low") << 0.3999 << int(Band::low) << 40 << 0.3999;
        QTest::newRow("1.0 is full") << 1.0 << int(Band::high) << 100 << 1.0;
        QTest::newRow("0 is empty") << 0.0 << int(Band::low) << 0 << 0.0;
        QTest::newRow("0.866 shows 87") << 0.866 << int(Band::high) << 87 << 0.866;
        QTest::newRow("0.6999 is middle") << 0.6999 << int(Band::middle) << 70 << 0.6999;
    }
    void proximityBandAndPercent()
    {
        QFETCH(double, score);
        QFETCH(int, band);
        QFETCH(int, percent);
        QFETCH(double, share);
        QCOMPARE(int(viewvalues::proximityBand(score)), band);
        QCOMPARE(viewvalues::percent(score), percent);
        // Scores already in 0..1 pass through unitShare unchanged.
        QCOMPARE(viewvalues::unitShare(score), share);
    }

    void bandColours()
    {
        QCOMPARE(viewvalues::bandColor(Band::high), QColor(0x4C, 0xAF, 0x50));
        QCOMPARE(viewvalues::bandColor(Band::middle), QColor(0xEF, 0x6C, 0x00));
        QCOMPARE(viewvalues::bandColor(Band::low), QColor(0xF4, 0x43, 0x36));
        // The instance method takes a score and gives the same colour as the band that score falls
        // in.
        ViewValues values;
        QCOMPARE(values.bandColor(0.7), viewvalues::bandColor(Band::high));
        QCOMPARE(values.bandColor(0.4), viewvalues::bandColor(Band::middle));
        QCOMPARE(values.bandColor(0.3999), viewvalues::bandColor(Band::low));
    }

    void usage_data()
    {
        const QColor green(0x4C, 0xAF, 0x50), orange(0xFF, 0x98, 0x00), red(0xF4, 0x43, 0x36);
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("percent");
        QTest::addColumn<double>("share");
        QTest::newRow("0.599 green") << 0.599 << green << 60 << 0.599;
        QTest::newRow("0.6 orange") << 0.6 << orange << 60 << 0.6;
        QTest::newRow("0.8499 orange") << 0.8499 << orange << 85 << 0.8499;
        QTest::newRow("0.85 red") << 0.85 << red << 85 << 0.85;
        // A ratio of 1.7 is clamped to a share of 1.0 and reads 100; -0.2 clamps to 0.0 and reads
        // 0.
        QTest::newRow("above 1 is full and red") << 1.7 << red << 100 << 1.0;
        QTest::newRow("below 0 is empty and green") << -0.2 << green << 0 << 0.0;
        QTest::newRow("0.125 reads 13") << 0.125 << green << 13 << 0.125;
        QTest::newRow("0.005 rounds half up") << 0.005 << green << 1 << 0.005;
        // NaN gives the red colour, a share of 0 and a percent of 0.
        QTest::newRow("not a number is red") << std::numeric_limits<double>::quiet_NaN() << red << 0 << 0.0;
    }
    void usage()
    {
        QFETCH(double, ratio);
        QFETCH(QColor, colour);
        QFETCH(int, percent);
        QFETCH(double, share);
        QCOMPARE(viewvalues::usageColor(ratio), colour);
        // The usage text shows the clamped ratio.
        QCOMPARE(viewvalues::percent(viewvalues::unitShare(ratio)), percent);
        QCOMPARE(viewvalues::unitShare(ratio), share);
    }

    void percentRoundsHalvesAwayFromZero_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("percent");
        QTest::newRow("0.125") << 0.125 << 13;
        QTest::newRow("0.135") << 0.135 << 14;
        // Negative halves round away from zero too, so -0.125 gives -13, not -12.
        QTest::newRow("-0.125") << -0.125 << -13;
        QTest::newRow("0.5") << 0.5 << 50;
    }
    void percentRoundsHalvesAwayFromZero()
    {
        QFETCH(double, value);
        QFETCH(int, percent);
        QCOMPARE(viewvalues::percent(value), percent);
    }
};

// The tests need only value functions and QColor, so no GUI application or window is created.
QTEST_GUILESS_MAIN(TestViewValues)
#include "tst_view_values.moc"
