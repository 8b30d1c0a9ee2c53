// Framing of the worker channel: what one side writes, the other reads back unchanged, whatever
// the sizes of the pieces the bytes arrive in; broken input is refused, never misread.

#include "worker/worker_message.h"
#include "worker/worker_port.h"

#include <QtEndian>
#include <QtTest>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include <unistd.h>

namespace {

// Builds n samples of a sine scaled to 0.9, so every value is finite and inside [-0.9, 0.9]; n = 0
// gives an empty list.
QList<float> ramp(qsizetype n)
{
    QList<float> samples(n);
    for (qsizetype i = 0; i < n; ++i)
        samples[i] = float(std::sin(double(i) * 0.01)) * 0.9f;
    return samples;
}

// Float equality by bits: -0.0, infinities and NaN payloads must survive untouched.
bool sameBits(const QList<float> &a, const QList<float> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (std::bit_cast<quint32>(a[i]) != std::bit_cast<quint32>(b[i]))
            return false;
    return true;
}

// Requires the same keys and each value back with its kind kept, failing the current test through
// QCOMPARE/QVERIFY on the first difference.
void verifySame(const WorkerMessage &got, const WorkerMessage &want)
{
    QCOMPARE(got.fields.keys(), want.fields.keys());
    for (auto it = want.fields.cbegin(); it != want.fields.cend(); ++it) {
        const QVariant g = got.fields.value(it.key());
        // Every kind other than bool, double and string is expected back as a 64-bit integer, so
        // an int such as 16000 must come out as LongLong.
        switch (it.value().typeId()) {
        case QMetaType::Bool: QCOMPARE(g.typeId(), QMetaType::Bool); QCOMPARE(g.toBool(), it.value().toBool()); break;
        // Doubles are compared by bits so that -0.0 is not accepted as 0.0.
        case QMetaType::Double: QCOMPARE(g.typeId(), QMetaType::Double); QCOMPARE(std::bit_cast<quint64>(g.toDouble()), std::bit_cast<quint64>(it.value().toDouble())); break;
        case QMetaType::QString: QCOMPARE(g.typeId(), QMetaType::QString); QCOMPARE(g.toString(), it.value().toString()); break;
        default: QCOMPARE(g.typeId(), QMetaType::LongLong); QCOMPARE(g.toLongLong(), it.value().toLongLong()); break;
        }
    }
    QVERIFY(sameBits(got.samples, want.samples));
}

} // namespace

class TestWorkerMessage : public QObject
{
    Q_OBJECT

private slots:
    void roundTripInAnyChunking_data()
    {
        QTest::addColumn<WorkerMessage>("message");
        QTest::addColumn<int>("chunk");
        // A NaN with a chosen bit pattern, which sameBits must see come back exactly.
        const float nan = std::bit_cast<float>(quint32(0x7fc01234));
        const WorkerMessage all({{"cmd", QStringLiteral("decode")}, {"id", qint64(7)}, {"sampleRate", 16000},
                                 {"big", std::numeric_limits<qint64>::min()}, {"speed", 1.25}, {"tiny", -0.0},
                                 {"error", true}, {"flag", false}, {"text", QStringLiteral("你好，hello ✓")},
                                 {"empty", QString()}});
        QTest::newRow("no fields, no samples") << WorkerMessage() << 1;
        QTest::newRow("every kind, byte by byte") << all << 1;
        // A chunk of 3 bytes splits even the 4-byte length prefix across two appends.
        QTest::newRow("one sample") << WorkerMessage({{"id", 1}}, ramp(1)) << 3;
        QTest::newRow("odd count, 7-byte pieces") << WorkerMessage(all.fields, ramp(511)) << 7;
        QTest::newRow("odd special floats") << WorkerMessage({}, {-0.0f, std::numeric_limits<float>::infinity(), nan,
                                                                 std::numeric_limits<float>::denorm_min(), 1.0f}) << 2;
        // 480001 samples are about 1.9 MB of floats, so each frame spans many 64 KiB pieces and
        // frame boundaries fall inside pieces.
        QTest::newRow("30 s of audio, 64 KiB pieces") << WorkerMessage({{"id", 2}}, ramp(480001)) << 65536;
    }
    void roundTripInAnyChunking()
    {
        QFETCH(WorkerMessage, message);
        QFETCH(int, chunk);
        // Three frames back to back, as a pipe delivers them.
        const QByteArray frame = encodeWorkerFrame(message);
        QVERIFY(!frame.isEmpty());
        // The frame begins with a little-endian 32-bit length that counts only the bytes after it.
        QCOMPARE(qFromLittleEndian<quint32>(frame.constData()), quint32(frame.size() - 4));
        const QByteArray stream = frame + frame + frame;
        WorkerFrameReader reader;
        QList<WorkerMessage> got;
        for (qsizetype pos = 0; pos < stream.size(); pos += chunk) {
            reader.append(stream.mid(pos, chunk));
            // Drains every complete frame after each append, since one chunk can finish more than
            // one frame.
            while (auto m = reader.next())
                got.append(*m);
        }
        QVERIFY(!reader.failed());
        QCOMPARE(got.size(), 3);
        for (const WorkerMessage &m : got)
            verifySame(m, message);
    }

    void accessorsReadOnlyTheirKind()
    {
        // mid(4) drops the length prefix, because decodeWorkerBody takes the body alone.
        const WorkerMessage m = *decodeWorkerBody(encodeWorkerFrame(WorkerMessage(
            {{"id", 5}, {"error", true}, {"text", QStringLiteral("12")}, {"speed", 0.5}, {"one", 1}})).mid(4));
        QCOMPARE(m.id(), 5);
        QVERIFY(m.boolean("error"));
        QVERIFY(!m.boolean("one"));       // an integer 1 is not a boolean true
        QCOMPARE(m.integer("text", -1), -1); // nor a numeric string an integer
        QCOMPARE(m.number("speed", 1.0), 0.5);
        QCOMPARE(m.number("missing", 1.0), 1.0);
        // id() gives -1 when "id" is not an integer, even for a string "3" or a double 2.0.
        QCOMPARE(WorkerMessage({{"id", QStringLiteral("3")}}).id(), -1);
        QCOMPARE(WorkerMessage({{"id", 2.0}}).id(), -1);
    }

    void brokenInputIsRefused_data()
    {
        QTest::addColumn<QByteArray>("stream");
        const QByteArray good = encodeWorkerFrame(WorkerMessage({{"id", 1}, {"text", QStringLiteral("abc")}}, ramp(3)));
        // Prefixes a body with its length, so only the body's own content is broken and the length
        // check passes.
        auto withLength = [](QByteArray body) {
            QByteArray out(4, Qt::Uninitialized);
            qToLittleEndian<quint32>(quint32(body.size()), out.data());
            return out + body;
        };
        QByteArray tooLong(4, Qt::Uninitialized);
        qToLittleEndian<quint32>(kMaxWorkerFrameBytes + 1, tooLong.data());
        QByteArray unknownKind = good;
        // Offset 10 counts the 4-byte length, the 16-bit field count, the 16-bit key length and
        // the two key bytes "id", as the hand-built rows below also lay out.
        unknownKind[4 + 2 + 2 + 2] = char(9); // kind byte of the first field ("id")
        QTest::newRow("length above the limit") << tooLong;
        QTest::newRow("text output of a program") << QByteArray("hello from stdout\n");
        QTest::newRow("unknown value kind") << unknownKind;
        // Dropping the last 4 bytes removes one float while the sample count still claims 3.
        QTest::newRow("sample count beyond the body") << withLength(good.mid(4).chopped(4));
        QTest::newRow("bytes after the samples") << withLength(good.mid(4) + "x");
        // One field with key "k" of kind 3, whose 32-bit length is far larger than the body.
        QTest::newRow("string running past the end") << withLength(QByteArray::fromHex("0100") + QByteArray::fromHex("0100") + "k" + char(3) + QByteArray::fromHex("ffffff7f"));
        // The trailing four zero bytes complete the body, leaving the value 2 as its only fault.
        QTest::newRow("boolean that is neither 0 nor 1") << withLength(QByteArray::fromHex("0100") + QByteArray::fromHex("0100") + "b" + char(4) + char(2) + QByteArray(4, 0));
    }
    void brokenInputIsRefused()
    {
        QFETCH(QByteArray, stream);
        WorkerFrameReader reader;
        reader.append(stream);
        QVERIFY(!reader.next());
        QVERIFY(reader.failed());
        // A failed stream stays failed: nothing after the damage is trusted.
        reader.append(encodeWorkerFrame(WorkerMessage({{"id", 1}})));
        QVERIFY(!reader.next());
    }

    void valuesOfOtherTypesAreNotSent()
    {
        // A list, an invalid QVariant, and more samples than the frame limit can hold (4 bytes
        // each) all make encoding return an empty array.
        QVERIFY(encodeWorkerFrame(WorkerMessage({{"list", QVariantList{1, 2}}})).isEmpty());
        QVERIFY(encodeWorkerFrame(WorkerMessage({{"none", QVariant()}})).isEmpty());
        QVERIFY(encodeWorkerFrame(WorkerMessage({}, QList<float>(kMaxWorkerFrameBytes / 4 + 1))).isEmpty());
    }

    // The worker's side over real pipes: blocking writes and reads of whole frames, with a
    // message bigger than a pipe's buffer, and the end of input seen as the end.
    void portTalksOverPipes()
    {
        int toWorker[2], fromWorker[2];
        QCOMPARE(::pipe(toWorker), 0);
        QCOMPARE(::pipe(fromWorker), 0);
        // The worker side reads requests from toWorker and writes replies into fromWorker.
        WorkerPort port(toWorker[0], fromWorker[1]);
        const WorkerMessage request({{"cmd", QStringLiteral("decode")}, {"id", 3}}, ramp(100003));

        // The request is larger than a pipe's buffer, so send blocks until receive drains it;
        // sending from this thread would hang.
        std::thread app([&] {
            WorkerPort appSide(fromWorker[0], toWorker[1]);
            appSide.send(request);
            ::close(toWorker[1]);
        });
        const auto got = port.receive();
        QVERIFY(got.has_value());
        verifySame(*got, request);
        QVERIFY(!port.receive().has_value()); // end of input
        app.join();

        // Both replies are written before anything reads them, so together they must fit in the
        // pipe's buffer.
        QVERIFY(port.sendPort());
        QVERIFY(port.sendError(QStringLiteral("模型缺失")));
        ::close(fromWorker[1]);
        QByteArray bytes;
        char buf[4096];
        for (ssize_t n; (n = ::read(fromWorker[0], buf, sizeof buf)) > 0;)
            bytes.append(buf, n);
        WorkerFrameReader reader;
        reader.append(bytes);
        const auto first = reader.next();
        const auto second = reader.next();
        QVERIFY(first && second);
        QCOMPARE(first->string("status"), QStringLiteral("port"));
        // The port runs in this process, so the reported pid is the test's own.
        QCOMPARE(first->integer("pid"), qint64(::getpid()));
        QCOMPARE(second->string("status"), QStringLiteral("error"));
        QCOMPARE(second->string("detail"), QStringLiteral("模型缺失"));
        ::close(toWorker[0]);
        ::close(fromWorker[0]);
    }
};

QTEST_GUILESS_MAIN(TestWorkerMessage)
#include "tst_worker_message.moc"
