// The PCM queue an output stream pulls from: sounds come out whole, in order and back to back,
// silence fills in only when nothing is queued, and reads stay on whole frames.
#include "platform/pcm_stream_device.h"

#include <QtTest>

namespace {

QByteArray bytes(char value, int count)
{
    return QByteArray(count, value);
}

// Reads `sizes` one after the other and returns what came out.
QByteArray readAll(PcmStreamDevice &device, const QList<int> &sizes)
{
    // A read may hand back fewer bytes than asked; chunk.left(n) keeps only what was delivered.
    // With frameBytes 4, a read of 7 yields 4.
    QByteArray out;
    for (int size : sizes) {
        QByteArray chunk(size, '?');
        const qint64 n = device.read(chunk.data(), size);
        out += chunk.left(n);
    }
    return out;
}

} // namespace

class TestPcmStreamDevice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readsBack_data()
    {
        QTest::addColumn<int>("frameBytes");
        QTest::addColumn<QList<QByteArray>>("sounds");
        QTest::addColumn<QList<int>>("reads");
        QTest::addColumn<QByteArray>("expected");
        // Each append returns the stream position where that sound will end, counted from the
        // first byte ever read, not its length.
        QTest::addColumn<QList<qint64>>("ends");
        QTest::newRow("one sound in one read") << 2 << QList<QByteArray>{bytes('a', 6)} << QList<int>{6} << bytes('a', 6)
                                               << QList<qint64>{6};
        // The first read of 6 takes all 4 bytes of 'a' and then 2 bytes of 'b', so consecutive
        // sounds join with no gap. Their ends are 4 and 8.
        QTest::newRow("two sounds back to back across one read")
            << 2 << QList<QByteArray>{bytes('a', 4), bytes('b', 4)} << QList<int>{6, 2} << bytes('a', 4) + bytes('b', 4)
            << QList<qint64>{4, 8};
        // A read of 8 with only 4 bytes queued returns just those 4, with no silence padding. Only
        // the next read, made on an empty queue, gets 4 zero bytes, so the total is 8, not 12.
        QTest::newRow("silence only once the queue is empty")
            << 2 << QList<QByteArray>{bytes('a', 4)} << QList<int>{8, 4} << bytes('a', 4) + bytes('\0', 4)
            << QList<qint64>{4};
        QTest::newRow("a read inside a frame is cut to whole frames")
            << 4 << QList<QByteArray>{bytes('a', 8)} << QList<int>{7, 7} << bytes('a', 8) << QList<qint64>{8};
        // With 4-byte frames, the 6-byte sound keeps only its first whole frame. It ends at 4, so
        // the next sound ends at 8, and one read of 8 gives 4 'a' then 4 'b'.
        QTest::newRow("a sound's broken last frame is dropped")
            << 4 << QList<QByteArray>{bytes('a', 6), bytes('b', 4)} << QList<int>{8} << bytes('a', 4) + bytes('b', 4)
            << QList<qint64>{4, 8};
    }
    void readsBack()
    {
        QFETCH(int, frameBytes);
        QFETCH(QList<QByteArray>, sounds);
        QFETCH(QList<int>, reads);
        QFETCH(QByteArray, expected);
        QFETCH(QList<qint64>, ends);
        PcmStreamDevice device;
        // Unbuffered stops QIODevice from reading ahead into its own buffer, so each read in
        // readAll reaches the device with the exact size requested.
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        device.setFrameBytes(frameBytes);
        QList<qint64> appendedEnds;
        for (const QByteArray &sound : std::as_const(sounds))
            appendedEnds << device.append(sound);
        QCOMPARE(appendedEnds, ends);
        QCOMPARE(readAll(device, reads), expected);
        // position() counts every byte handed out, silence included.
        QCOMPARE(device.position(), qint64(expected.size()));
        // The device never reports end of data: once the queue is empty it keeps supplying
        // silence.
        QVERIFY(!device.atEnd());
    }

    // A sound appended after silence was read ends where the stream has got to plus its length.
    void endsCountTheSilenceReadBefore()
    {
        PcmStreamDevice device;
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        device.setFrameBytes(2);
        QCOMPARE(readAll(device, {10}), bytes('\0', 10));
        // Ten bytes of silence moved the position to 10, so the 4-byte sound ends at 14.
        // queuedBytes counts only the sound, not the silence read earlier.
        QCOMPARE(device.append(bytes('a', 4)), qint64(14));
        QCOMPARE(device.queuedBytes(), qint64(4));
        QCOMPARE(readAll(device, {4}), bytes('a', 4));
    }

    void clearDropsWhatIsQueued()
    {
        PcmStreamDevice device;
        QVERIFY(device.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
        device.setFrameBytes(2);
        device.append(bytes('a', 8));
        QCOMPARE(readAll(device, {2}), bytes('a', 2));
        // Drops the 6 bytes still queued, so the next read is silence. The append after it shows
        // the device keeps working after a clear.
        device.clear();
        QCOMPARE(device.queuedBytes(), qint64(0));
        QCOMPARE(readAll(device, {4}), bytes('\0', 4));
        device.append(bytes('b', 2));
        QCOMPARE(readAll(device, {2}), bytes('b', 2));
    }
};

QTEST_GUILESS_MAIN(TestPcmStreamDevice)
#include "tst_pcm_stream_device.moc"
