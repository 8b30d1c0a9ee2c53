/*
 * Tests the readers for the practice protocol: the practice direction with its wire and label
 * text, question cards, mastery figures, token usage applied from a message, a message's card
 * list, and the decoding of raw frames. Most tests are tables of server JSON paired with either
 * the expected values or the member name a WireFormatError must carry; an empty name means the
 * read must succeed. The rows pin a shared rule set. Missing or null members fall back to a
 * default or leave an earlier value in place. A member of the wrong type throws and names itself,
 * and readers that walk several members keep what they applied before the failure.
 */
#include "protocol/practice_models.h"

#include <QtTest>

using nlohmann::json;



// Reading the practice protocol's values: each table row is a server JSON input and the value
// or the failing member it must give.
class TestPracticeModels : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Only the exact lower-case "zh2en" selects zh2en. Capitals, padding, an empty string, a
    // missing member and null all fall back to en2zh.
    void direction_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<int>("expected");
        QTest::newRow("zh2en") << R"({"id":1,"direction":"zh2en"})" << int(PracticeDirection::zh2en);
        QTest::newRow("en2zh") << R"({"id":1,"direction":"en2zh"})" << int(PracticeDirection::en2zh);
        QTest::newRow("capitals") << R"({"id":1,"direction":"ZH2EN"})" << int(PracticeDirection::en2zh);
        QTest::newRow("padded") << R"({"id":1,"direction":" zh2en"})" << int(PracticeDirection::en2zh);
        QTest::newRow("empty") << R"({"id":1,"direction":""})" << int(PracticeDirection::en2zh);
        QTest::newRow("missing") << R"({"id":1})" << int(PracticeDirection::en2zh);
        QTest::newRow("null") << R"({"id":1,"direction":null})" << int(PracticeDirection::en2zh);
    }
    void direction()
    {
        QFETCH(QString, card);
        QFETCH(int, expected);
        const QuestionCard q = QuestionCard::fromJson(json::parse(card.toStdString()));
        QCOMPARE(int(q.direction), expected);
        // Turning the read direction into wire text and back must give the same value.
        QCOMPARE(PracticeDirection::fromWire(q.direction.wire()), q.direction);
    }

    void directionWireAndLabel()
    {
        QCOMPARE(PracticeDirection(PracticeDirection::en2zh).wire(), QStringLiteral("en2zh"));
        QCOMPARE(PracticeDirection(PracticeDirection::zh2en).wire(), QStringLiteral("zh2en"));
        QCOMPARE(PracticeDirection(PracticeDirection::en2zh).label(), QStringLiteral("看英识中"));
        QCOMPARE(PracticeDirection(PracticeDirection::zh2en).label(), QStringLiteral("看中识英"));
        // Having no wire text at all gives the same en2zh default as an unknown string.
        QCOMPARE(PracticeDirection::fromWire(std::nullopt), PracticeDirection::en2zh);
    }

    // A question card read through the card rule; "!member" names the member that must fail.
    void questionCard_data()
    {
        QTest::addColumn<QString>("card");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QStringList>("zh");
        QTest::addColumn<QString>("error");
        // "numbers in zh" shows numeric entries are turned into text, for example 2.5 into "2.5".
        // "real id" shows a non-integer id such as 3.9 is accepted. A string id such as "7" is
        // refused under "id".
        QTest::newRow("full") << R"({"type":"question","id":7,"en":"apple","zh":["苹果","苹果树"],"direction":"zh2en","familiarity":0.4})"
                              << "apple" << QStringList{"苹果", "苹果树"} << "";
        QTest::newRow("numbers in zh") << R"({"id":1,"en":"x","zh":[12,2.5,-3]})" << "x" << QStringList{"12", "2.5", "-3"} << "";
        QTest::newRow("missing zh and en") << R"({"id":1})" << "" << QStringList{} << "";
        QTest::newRow("null en and zh") << R"({"id":1,"en":null,"zh":null})" << "" << QStringList{} << "";
        QTest::newRow("real id") << R"({"id":3.9,"en":"a"})" << "a" << QStringList{} << "";
        // When the top level has no usable id, the card's words come from the nested "question"
        // object. A null top-level id counts as absent, as the next row shows.
        QTest::newRow("inner question") << R"({"type":"question","question":{"id":2,"en":"pear","zh":["梨"]}})"
                                        << "pear" << QStringList{"梨"} << "";
        QTest::newRow("inner with null id") << R"({"type":"question","id":null,"question":{"id":2,"en":"pear"}})"
                                            << "pear" << QStringList{} << "";
        // With an id at the top level, the top-level words are used and the nested object is
        // ignored.
        QTest::newRow("top-level id wins") << R"({"type":"question","id":1,"en":"top","question":{"id":2,"en":"inner"}})"
                                           << "top" << QStringList{} << "";
        QTest::newRow("no id anywhere") << R"({"type":"question","en":"x"})" << "" << QStringList{} << "id";
        QTest::newRow("inner without id") << R"({"type":"question","question":{"en":"x"}})" << "" << QStringList{} << "id";
        // A nested "question" that is not an object gives an "id" failure, even though "en" is
        // present at the top level.
        QTest::newRow("inner not an object") << R"({"type":"question","question":"x","en":"y"})" << "" << QStringList{} << "id";
        QTest::newRow("string id") << R"({"id":"7","en":"x"})" << "" << QStringList{} << "id";
        QTest::newRow("en not a string") << R"({"id":1,"en":5})" << "" << QStringList{} << "en";
        QTest::newRow("zh not an array") << R"({"id":1,"zh":"苹果"})" << "" << QStringList{} << "zh";
        QTest::newRow("direction not a string") << R"({"id":1,"direction":1})" << "" << QStringList{} << "direction";
        QTest::newRow("familiarity not a number") << R"({"id":1,"familiarity":"high"})" << "" << QStringList{} << "familiarity";
    }
    void questionCard()
    {
        QFETCH(QString, card);
        QFETCH(QString, en);
        QFETCH(QStringList, zh);
        QFETCH(QString, error);
        const json input = json::parse(card.toStdString());
        try {
            // fromCard is the reader that follows the nested "question" rule. The direction test
            // above uses fromJson on flat cards.
            const QuestionCard q = QuestionCard::fromCard(input);
            // Reaching this line when a failure was expected fails the row. An unexpected throw
            // fails instead at the comparison with the empty expected member.
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(q.en, en);
            QCOMPARE(q.zh, zh);
        } catch (const WireFormatError &e) {
            QCOMPARE(e.member(), error);
        }
    }

    void mastery_data()
    {
        QTest::addColumn<QString>("card");
        // The count order matches the list built in mastery() below.
        QTest::addColumn<QList<qint64>>("counts"); // total, new, weak, learning, mastered
        QTest::addColumn<QList<double>>("avgs");   // en2zh, zh2en, total
        QTest::addColumn<QString>("error");
        QTest::newRow("only total") << R"({"type":"mastery","total":40})" << QList<qint64>{40, 0, 0, 0, 0}
                                    << QList<double>{0, 0, 0} << "";
        // Real counts are truncated toward zero, so 12.9 gives 12 and −2.7 gives −2; negative
        // values are not clamped.
        QTest::newRow("real total truncated") << R"({"total":12.9,"new_count":-2.7})" << QList<qint64>{12, -2, 0, 0, 0}
                                              << QList<double>{0, 0, 0} << "";
        QTest::newRow("full") << R"({"total":10,"avg_en2zh":0.5,"avg_zh2en":1,"avg_total":0.75,"new_count":1,"weak_count":2,"learning_count":3,"mastered_count":4})"
                              << QList<qint64>{10, 1, 2, 3, 4} << QList<double>{0.5, 1, 0.75} << "";
        QTest::newRow("nulls") << R"({"total":null,"avg_total":null})" << QList<qint64>{0, 0, 0, 0, 0}
                               << QList<double>{0, 0, 0} << "";
        // Values beyond qint64, whether a huge real or 2^64−1, saturate to the qint64 maximum
        // rather than wrapping or failing.
        QTest::newRow("huge saturates") << R"({"total":1e300,"weak_count":18446744073709551615})"
                                        << QList<qint64>{std::numeric_limits<qint64>::max(), 0, std::numeric_limits<qint64>::max(), 0, 0}
                                        << QList<double>{0, 0, 0} << "";
        // A number sent as a string is refused under its member name, not converted. A boolean
        // average is refused the same way.
        QTest::newRow("string count") << R"({"total":"12"})" << QList<qint64>{} << QList<double>{} << "total";
        QTest::newRow("bool average") << R"({"avg_total":true})" << QList<qint64>{} << QList<double>{} << "avg_total";
    }
    void mastery()
    {
        QFETCH(QString, card);
        QFETCH(QList<qint64>, counts);
        QFETCH(QList<double>, avgs);
        QFETCH(QString, error);
        try {
            const MasteryStats s = MasteryStats::fromJson(json::parse(card.toStdString()));
            QVERIFY2(error.isEmpty(), "expected a failure");
            // The extra parentheses keep the braced list's commas from splitting the macro
            // arguments.
            QCOMPARE((QList<qint64>{s.total, s.newCount, s.weakCount, s.learningCount, s.masteredCount}), counts);
            QCOMPARE((QList<double>{s.avgEn2zh, s.avgZh2en, s.avgTotal}), avgs);
        } catch (const WireFormatError &e) {
            QCOMPARE(e.member(), error);
        }
    }

    void masteryTexts()
    {
        // A default-constructed value prints all zeros in the same summary format.
        QCOMPARE(MasteryStats().summaryLine(), QStringLiteral("📊 题库 0 词 · 新词 0 · 薄弱 0 · 学习中 0 · 已掌握 0"));
        const MasteryStats s = MasteryStats::fromJson(json::parse(R"({"total":120,"new_count":3,"weak_count":4,"learning_count":5,"mastered_count":108,"avg_total":0.66666})"));
        QCOMPARE(s.summaryLine(), QStringLiteral("📊 题库 120 词 · 新词 3 · 薄弱 4 · 学习中 5 · 已掌握 108"));
        // avgTotal is printed with three decimals, so 0.66666 becomes 0.667 and zero becomes
        // 0.000.
        QCOMPARE(s.toString(), QStringLiteral("MasteryStats(total: 120, avgTotal: 0.667)"));
        QCOMPARE(MasteryStats().toString(), QStringLiteral("MasteryStats(total: 0, avgTotal: 0.000)"));
    }

    // Usage applied on top of earlier figures (1, 2, 3, 0.5); "error" names the member that stops
    // the message, the figures show what was applied before it.
    void usage_data()
    {
        QTest::addColumn<QString>("usage");
        QTest::addColumn<QList<qint64>>("counts");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QString>("error");
        // The usage keys are the Chinese member names that arrive on the wire. An integer ratio
        // such as 1 is accepted as 1.0.
        QTest::newRow("only ratio") << R"({"上下文使用比例":0.25})" << QList<qint64>{1, 2, 3} << 0.25 << "";
        QTest::newRow("integer ratio") << R"({"上下文使用比例":1})" << QList<qint64>{1, 2, 3} << 1.0 << "";
        QTest::newRow("all") << R"({"累计令牌":100,"上下文已用令牌":50,"上下文上限":8000,"上下文使用比例":0.00625})"
                             << QList<qint64>{100, 50, 8000} << 0.00625 << "";
        // An empty object or a null member leaves the earlier figures (1, 2, 3, 0.5) untouched
        // rather than resetting them.
        QTest::newRow("empty object") << R"({})" << QList<qint64>{1, 2, 3} << 0.5 << "";
        QTest::newRow("null members") << R"({"累计令牌":null})" << QList<qint64>{1, 2, 3} << 0.5 << "";
        // Unlike mastery counts, a usage count sent as a real, even 12.0, is refused. The 9
        // applied before it is kept, and the limit of 7 after it is never applied.
        QTest::newRow("real count stops at it") << R"({"累计令牌":9,"上下文已用令牌":12.0,"上下文上限":7})"
                                                << QList<qint64>{9, 2, 3} << 0.5 << "上下文已用令牌";
        // The limit of 7 comes before the bad ratio in the object and stays applied.
        QTest::newRow("string ratio") << R"({"上下文上限":7,"上下文使用比例":"1%"})" << QList<qint64>{1, 2, 7} << 0.5 << "上下文使用比例";
        // A usage value that is not an object fails under the name "usage" and changes nothing.
        QTest::newRow("not an object") << R"([1])" << QList<qint64>{1, 2, 3} << 0.5 << "usage";
    }
    void usage()
    {
        QFETCH(QString, usage);
        QFETCH(QList<qint64>, counts);
        QFETCH(double, ratio);
        QFETCH(QString, error);
        TokenUsage u;
        u.totalTokens = 1;
        u.contextUsedTokens = 2;
        u.contextLimit = 3;
        u.contextRatio = 0.5;
        // The message is built straight from a JSON object, bypassing frame decoding, so only
        // applyUsage is exercised.
        const PracticeMessage m(json{{"type", "agent_text"}, {"usage", json::parse(usage.toStdString())}});
        QString failed;
        try {
            m.applyUsage(u);
        } catch (const WireFormatError &e) {
            failed = e.member();
        }
        QCOMPARE(failed, error);
        QCOMPARE((QList<qint64>{u.totalTokens, u.contextUsedTokens, u.contextLimit}), counts);
        QCOMPARE(u.contextRatio, ratio);
    }

    // Cards in order, as "kind:value" strings; "-" for an ignored card.
    void cards_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("read");
        QTest::addColumn<QString>("error");
        QTest::newRow("no cards") << R"({"type":"agent_text"})" << QStringList{} << "";
        // A "cards" value that is not an array gives an empty list rather than an error.
        QTest::newRow("cards not an array") << R"({"type":"agent_text","cards":{"type":"proximity"}})" << QStringList{} << "";
        // An unknown type, a proximity card without its value, a non-object entry and a numeric
        // type are each skipped as "-" without stopping the list.
        QTest::newRow("mixed") << R"({"cards":[{"type":"proximity","proximity":0.8},{"type":"mastery","total":3},{"type":"question","id":1,"en":"a"},{"type":"hint"},{"type":"proximity"},7,{"type":3}]})"
                               << QStringList{"p:0.8", "m:3", "q:a", "-", "-", "-", "-"} << "";
        // Proximity is clamped to the range 0 to 1, so 1.5 gives 1 and −2 gives 0.
        QTest::newRow("proximity clamped") << R"({"cards":[{"type":"proximity","proximity":1.5},{"type":"proximity","proximity":-2}]})"
                                           << QStringList{"p:1", "p:0"} << "";
        // A wrongly typed card throws. Cards read before it stay in the list, and the cards after
        // it are never read.
        QTest::newRow("stops at bad proximity") << R"({"cards":[{"type":"mastery","total":3},{"type":"proximity","proximity":"high"},{"type":"question","id":1}]})"
                                                << QStringList{"m:3"} << "proximity";
        QTest::newRow("stops at question without id") << R"({"cards":[{"type":"proximity","proximity":0.1},{"type":"question","en":"x"}]})"
                                                      << QStringList{"p:0.1"} << "id";
    }
    void cards()
    {
        QFETCH(QString, message);
        QFETCH(QStringList, read);
        QFETCH(QString, error);
        const auto m = PracticeMessage::decode(message);
        QVERIFY(m);
        QStringList got;
        QString failed;
        try {
            // An exception leaves this loop at once, which is why got holds only the cards before
            // the bad one.
            for (const json &card : m->cards()) {
                const auto c = PracticeCard::read(card);
                if (!c)
                    got << "-";
                else if (c->kind == PracticeCard::Kind::proximity)
                    got << "p:" + QString::number(c->proximity);
                else if (c->kind == PracticeCard::Kind::mastery)
                    got << "m:" + QString::number(c->mastery.total);
                else
                    got << "q:" + c->question.en;
            }
        } catch (const WireFormatError &e) {
            failed = e.member();
        }
        QCOMPARE(got, read);
        QCOMPARE(failed, error);
    }

    // Decoding frames: what is an object, its type, text and session status.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<QString>("type"); // "<none>" for no type
        QTest::newRow("agent_text") << QByteArray(R"({"type":"agent_text","text":"hi"})") << true << "agent_text";
        QTest::newRow("not json") << QByteArray("hello") << false << "";
        QTest::newRow("array") << QByteArray("[1,2]") << false << "";
        QTest::newRow("string") << QByteArray("\"x\"") << false << "";
        // Truncated JSON and trailing text after a complete object are both refused, not partly
        // decoded.
        QTest::newRow("truncated") << QByteArray("{\"type\":\"agent_te") << false << "";
        QTest::newRow("trailing garbage") << QByteArray(R"({"type":"pong"} x)") << false << "";
        QTest::newRow("numeric type") << QByteArray(R"({"type":5})") << true << "<none>";
        QTest::newRow("no type") << QByteArray(R"({})") << true << "<none>";
        // A hundred levels of nested arrays are refused. The next row shows that brackets inside a
        // string do not count toward the nesting depth.
        QTest::newRow("deep nesting refused") << QByteArray("{\"a\":" + QByteArray(100, '[') + QByteArray(100, ']') + "}") << false << "";
        QTest::newRow("brackets inside strings") << QByteArray("{\"type\":\"session\",\"x\":\"" + QByteArray(200, '[') + "\"}") << true << "session";
    }
    void decode()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, decoded);
        QFETCH(QString, type);
        const auto m = PracticeMessage::decode(frame);
        QCOMPARE(bool(m), decoded);
        // The type is compared only for frames that decoded.
        if (m)
            QCOMPARE(m->type().value_or("<none>"), type);
    }

    void textAndSession()
    {
        // A missing or null "text" gives an empty string. A non-string "text" still decodes as a
        // frame, but text() throws when it is read.
        QCOMPARE(PracticeMessage::decode(QString(R"({"type":"agent_text"})"))->text(), QString());
        QCOMPARE(PracticeMessage::decode(QString(R"({"type":"agent_text","text":null})"))->text(), QString());
        QCOMPARE(PracticeMessage::decode(QString(R"({"type":"agent_text","text":"好的"})"))->text(), QStringLiteral("好的"));
        QVERIFY_THROWS_EXCEPTION(WireFormatError, PracticeMessage::decode(QString(R"({"text":1})"))->text());
        // The status is read from the nested "session" object, and an absent session gives
        // nullopt. A session that is a plain string throws only when sessionStatus() is called.
        QCOMPARE(PracticeMessage::decode(QString(R"({"type":"session","session":{"status":"new"}})"))->sessionStatus(), QString("new"));
        QCOMPARE(PracticeMessage::decode(QString(R"({"type":"session"})"))->sessionStatus(), std::nullopt);
        QVERIFY_THROWS_EXCEPTION(WireFormatError, PracticeMessage::decode(QString(R"({"session":"new"})"))->sessionStatus());
    }
};

QTEST_GUILESS_MAIN(TestPracticeModels)
#include "tst_practice_models.moc"
