/*
 * Exercises the server's rule functions directly, with hand-built banks and familiarity maps and
 * with no network or database. The anonymous helpers word and bankOf build the BankWord and
 * QuestionBank values the cases feed in. Data-driven slots pair a _data table with a body that
 * fetches one row and checks one call. The scheduler cases feed each pick from learning::nextItem
 * back through learning::updated and a list of recent words, so they test the two functions
 * together. Only storeWorkersOption touches the file system, through a temporary directory.
 */
#include "answer_rater.h"
#include "file_slice.h"
#include "learning.h"
#include "login_limiter.h"
#include "question_bank.h"
#include "server_config.h"
#include "tutor_phrases.h"

#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The id is always 1; bankOf overwrites it when it needs distinct ids.
BankWord word(const QString &en, const QStringList &zh, const QStringList &variants = {}, const QStringList &near = {})
{
    BankWord w;
    w.id = 1;
    w.en = en;
    w.zh = zh;
    w.variants = variants;
    w.near = near;
    return w;
}

// Words get ids 1..words, English "w1", "w2"… and one Chinese meaning each; with 0 the bank is
// empty, which masteryClasses uses.
QuestionBank bankOf(int words)
{
    QuestionBank b;
    b.id = 7;
    b.name = QStringLiteral("t");
    for (int i = 1; i <= words; ++i) {
        BankWord w = word(QStringLiteral("w%1").arg(i), {QStringLiteral("词%1").arg(i)});
        w.id = i;
        b.words << w;
    }
    return b;
}

} // namespace

class TestServerRules : public QObject
{
    Q_OBJECT

private slots:
    // Each row: the word, the direction, the answer, the expected proximity.
    void rating_data()
    {
        QTest::addColumn<QString>("en");
        QTest::addColumn<QStringList>("zh");
        QTest::addColumn<QStringList>("variants");
        QTest::addColumn<QStringList>("near");
        QTest::addColumn<int>("direction");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<double>("proximity");

        const QStringList apple = {QStringLiteral("苹果")};
        const QStringList take = {QStringLiteral("拿"), QStringLiteral("带走"), QStringLiteral("花费")};
        const QStringList happyZh = {QStringLiteral("快乐的"), QStringLiteral("高兴的")};
        const QStringList happyNear = {QStringLiteral("glad"), QStringLiteral("开心")};
        const int zh2en = PracticeDirection::zh2en;
        const int en2zh = PracticeDirection::en2zh;
        // The lambda pushes values in the same order the columns were added above, which QTest
        // requires.
        auto row = [&](const char *name, const QString &en, const QStringList &zh, const QStringList &variants,
                       const QStringList &near, int dir, const QString &answer, double p) {
            QTest::newRow(name) << en << zh << variants << near << dir << answer << p;
        };
        // The rows fix the rater's tiers: 1.0 exact, 0.9 a form of the word, 0.85 and 0.8 spelling
        // slips, 0.7 a right meaning among guesses, 0.6 a near word or part of a meaning, 0.3 a
        // shared beginning or character, 0 otherwise.
        row("exact English", "apple", apple, {}, {}, zh2en, "apple", 1.0);
        row("exact ignoring case and punctuation", "apple", apple, {}, {}, zh2en, "  Apple! ", 1.0);
        // A hyphen and a space compare equal, so "check-in" matches "check in" exactly.
        row("exact two words with a hyphen", "check in", apple, {}, {}, zh2en, "check-in", 1.0);
        row("article only", "apple", apple, {}, {}, zh2en, "an apple", 0.9);
        row("plural", "apple", apple, {}, {}, zh2en, "apples", 0.9);
        row("listed irregular form", "take", take, {"took", "taken"}, {}, zh2en, "took", 0.9);
        row("y to ies", "carry", apple, {}, {}, zh2en, "carries", 0.9);
        row("doubled consonant", "stop", apple, {}, {}, zh2en, "stopped", 0.9);
        row("one edit", "banana", apple, {}, {}, zh2en, "banena", 0.85);
        row("two edits on a long word", "beautiful", apple, {}, {}, zh2en, "beutifull", 0.8);
        // Two edits score 0.8 on the nine-letter "beautiful" but 0 on the five-letter "apple", so
        // the number of edits allowed grows with word length.
        row("two edits on a short word is not close", "apple", apple, {}, {}, zh2en, "axxle", 0.0);
        row("long answer with the same beginning", "apple", apple, {}, {}, zh2en, "applesauce", 0.3);
        // One edit scores 0.85 on "banana" but 0 on three letters.
        row("one edit on a three-letter word is not close", "cat", apple, {}, {}, zh2en, "cut", 0.0);
        row("English near synonym", "happy", happyZh, {}, happyNear, zh2en, "glad", 0.6);
        row("same beginning", "happy", happyZh, {}, {}, zh2en, "happiness", 0.3);
        row("unrelated English", "apple", apple, {}, {}, zh2en, "table", 0.0);
        row("empty", "apple", apple, {}, {}, zh2en, "   ", 0.0);
        // An answer in the wrong script scores 0 even when it is one of the word's listed
        // meanings.
        row("Chinese answer to an English question", "apple", apple, {}, {}, zh2en, "苹果", 0.0);
        row("exact meaning", "apple", apple, {}, {}, en2zh, "苹果", 1.0);
        row("a second meaning", "take", take, {}, {}, en2zh, "带走", 1.0);
        row("all meanings together", "take", take, {}, {}, en2zh, "拿，带走", 1.0);
        row("particle dropped", "happy", happyZh, {}, {}, en2zh, "快乐", 0.9);
        row("particle added", "apple", apple, {}, {}, en2zh, "苹果的", 0.9);
        // Several guesses with one right meaning among them score below an exact answer.
        row("one of several guesses", "take", take, {}, {}, en2zh, "拿 或者 放下", 0.7);
        row("Chinese near meaning", "happy", happyZh, {}, happyNear, en2zh, "开心", 0.6);
        row("part of a meaning", "take", {"带走", "花费时间"}, {}, {}, en2zh, "花费", 0.6);
        row("shares a character", "apple", apple, {}, {}, en2zh, "果汁", 0.3);
        row("unrelated Chinese", "apple", apple, {}, {}, en2zh, "桌子", 0.0);
        row("English answer to a Chinese question", "apple", apple, {}, {}, en2zh, "apple", 0.0);
    }
    void rating()
    {
        QFETCH(QString, en);
        QFETCH(QStringList, zh);
        QFETCH(QStringList, variants);
        QFETCH(QStringList, near);
        QFETCH(int, direction);
        QFETCH(QString, answer);
        QFETCH(double, proximity);
        const Rating r = answerrater::rate(word(en, zh, variants, near), PracticeDirection::Value(direction), answer);
        // QCOMPARE compares doubles fuzzily, so the tier value must match up to rounding, and the
        // range check below guards every row.
        QCOMPARE(r.proximity, proximity);
        QVERIFY(r.proximity >= 0 && r.proximity <= 1);
    }

    // All rows use limit 2. Once the distance passes the limit, the result is limit + 1; "a"
    // against "abcdef" differs in length by 5 and still gives 3. "kitten" against "sitten!" is one
    // substitution plus one insertion, 2.
    void editDistance_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("limit");
        QTest::addColumn<int>("distance");
        QTest::newRow("same") << "apple" << "apple" << 2 << 0;
        QTest::newRow("substitution") << "apple" << "apqle" << 2 << 1;
        QTest::newRow("insertion") << "apple" << "appple" << 2 << 1;
        QTest::newRow("deletion") << "apple" << "aple" << 2 << 1;
        QTest::newRow("two") << "kitten" << "sitten!" << 2 << 2;
        QTest::newRow("over the limit stops at limit + 1") << "kitten" << "sitting" << 2 << 3;
        QTest::newRow("lengths too far apart") << "a" << "abcdef" << 2 << 3;
        // Against an empty string the distance is the other string's length, 2 here, which is
        // still within the limit.
        QTest::newRow("empty") << "" << "ab" << 2 << 2;
    }
    void editDistance()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, limit);
        QFETCH(int, distance);
        QCOMPARE(answerrater::editDistance(a, b, limit), distance);
    }

    // The first answer sets the score outright (0.3, not halfway from 0). The next moves it
    // halfway toward the new proximity: (0.3 + 1.0) / 2 = 0.65. attempts counts every answer.
    void familiarityMovesHalfWay()
    {
        Familiarity f = learning::updated({}, 0.3);
        QCOMPARE(f.attempts, 1);
        QCOMPARE(f.score, 0.3);
        f = learning::updated(f, 1.0);
        QCOMPARE(f.attempts, 2);
        QCOMPARE(f.score, 0.65);
    }

    void masteryClasses()
    {
        const QuestionBank b = bankOf(5);
        FamiliarityMap fam;
        // word 1: new; word 2: weak (one direction 0.2); word 3: mastered; word 4: learning (one
        // direction answered well); word 5: learning (0.6 and 0.9).
        fam.insert({2, PracticeDirection::en2zh}, {0.2, 1});
        // Word 2 is weak even though its other direction is perfect, so one low direction makes
        // the word weak.
        fam.insert({2, PracticeDirection::zh2en}, {1.0, 1});
        fam.insert({3, PracticeDirection::en2zh}, {0.9, 2});
        fam.insert({3, PracticeDirection::zh2en}, {0.8, 2});
        // Only one direction is answered, and even at 1.0 that stays learning, not mastered.
        fam.insert({4, PracticeDirection::en2zh}, {1.0, 1});
        fam.insert({5, PracticeDirection::en2zh}, {0.6, 1});
        fam.insert({5, PracticeDirection::zh2en}, {0.9, 1});
        const MasteryStats s = learning::masteryOf(b, fam);
        QCOMPARE(s.total, 5);
        QCOMPARE(s.newCount, 1);
        QCOMPARE(s.weakCount, 1);
        QCOMPARE(s.masteredCount, 1);
        QCOMPARE(s.learningCount, 2);
        // The averages divide by all 5 words and count a missing direction as 0: en2zh is 2.7 / 5
        // = 0.54, and so is zh2en.
        QCOMPARE(s.avgEn2zh, (0.2 + 0.9 + 1.0 + 0.6) / 5);
        QCOMPARE(s.avgZh2en, (1.0 + 0.8 + 0.9) / 5);
        QCOMPARE(s.avgTotal, (s.avgEn2zh + s.avgZh2en) / 2);
        // An empty bank gives 0, not a division by zero.
        QCOMPARE(learning::masteryOf(bankOf(0), {}).avgTotal, 0.0);
    }

    void schedulerAsksWeakThenNewThenLowest()
    {
        const QuestionBank b = bankOf(4);
        FamiliarityMap fam;
        // Nothing answered: the first word, English first.
        QCOMPARE(learning::nextItem(b, fam, {}), (PracticeItem{1, PracticeDirection::en2zh}));
        // Word 1 en2zh answered well: its other direction is the next new item.
        fam.insert({1, PracticeDirection::en2zh}, {1.0, 1});
        QCOMPARE(learning::nextItem(b, fam, {}), (PracticeItem{1, PracticeDirection::zh2en}));
        // ... unless word 1 was just asked.
        QCOMPARE(learning::nextItem(b, fam, {1}), (PracticeItem{2, PracticeDirection::en2zh}));
        // A weak item comes before new ones; the weakest first.
        fam.insert({3, PracticeDirection::zh2en}, {0.4, 1});
        fam.insert({4, PracticeDirection::en2zh}, {0.1, 1});
        // Weak items (0.1 and 0.4) come before the new item word 1 zh2en, and the lower score
        // first; with word 4 recent, word 3 is next.
        QCOMPARE(learning::nextItem(b, fam, {}), (PracticeItem{4, PracticeDirection::en2zh}));
        QCOMPARE(learning::nextItem(b, fam, {4}), (PracticeItem{3, PracticeDirection::zh2en}));
        // Everything answered and nothing weak: the lowest score.
        FamiliarityMap all;
        for (int i = 1; i <= 4; ++i)
            for (auto d : {PracticeDirection::en2zh, PracticeDirection::zh2en})
                all.insert({i, d}, {0.9, 2});
        all.insert({2, PracticeDirection::zh2en}, {0.6, 2});
        QCOMPARE(learning::nextItem(b, all, {}), (PracticeItem{2, PracticeDirection::zh2en}));
        // Every word recent: the rule still answers.
        QCOMPARE(learning::nextItem(b, all, {1, 2, 3, 4}), (PracticeItem{2, PracticeDirection::zh2en}));
    }

    // Six words make 12 items. Sixteen picks, each answered at 1.0, with a window of the last
    // three word ids, must reach all 12 and never repeat a word within the window.
    void schedulerCoversBothDirections()
    {
        const QuestionBank b = bankOf(6);
        FamiliarityMap fam;
        QList<qint64> recent;
        QSet<PracticeItem> asked;
        for (int i = 0; i < 16; ++i) {
            const PracticeItem item = learning::nextItem(b, fam, recent);
            // The same word never comes back within three questions.
            QVERIFY(!recent.contains(item.wordId));
            asked.insert(item);
            // fam.value returns a default Familiarity for an item not yet asked, which updated
            // treats as the first attempt.
            fam.insert(item, learning::updated(fam.value(item), 1.0));
            recent.append(item.wordId);
            while (recent.size() > 3)
                recent.removeFirst();
        }
        QCOMPARE(asked.size(), 12); // every word, both ways
    }

    void limiter()
    {
        // From the cases below: three failures block a name, five failures block an address, and
        // failures count for 1000 time units.
        LoginLimiter l(LoginLimiter::Limits{3, 5, 1000});
        const QString a = QStringLiteral("1.1.1.1");
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(l.retryAfter(QStringLiteral("bob"), a, 100), 0);
            l.recordFailure(QStringLiteral("bob"), a, 100 + i);
        }
        // Failures at 100, 101 and 102 block bob until the oldest leaves the window: 100 + 1000 −
        // 200 = 900.
        QCOMPARE(l.retryAfter(QStringLiteral("bob"), a, 200), 900);
        QCOMPARE(l.retryAfter(QStringLiteral("alice"), QStringLiteral("2.2.2.2"), 200), 0);
        // The window frees the name when the oldest failure leaves it.
        QCOMPARE(l.retryAfter(QStringLiteral("bob"), QStringLiteral("2.2.2.2"), 1099), 1);
        QCOMPARE(l.retryAfter(QStringLiteral("bob"), QStringLiteral("2.2.2.2"), 1100), 0);
        // Per address: five names from one address.
        for (int i = 0; i < 2; ++i)
            l.recordFailure(QStringLiteral("n%1").arg(i), a, 1200);
        QCOMPARE(l.retryAfter(QStringLiteral("carol"), a, 1200), 0);
        for (int i = 0; i < 3; ++i)
            l.recordFailure(QStringLiteral("m%1").arg(i), a, 1200);
        // Five recent failures from the address now block every name from it, even a name that
        // never failed.
        QVERIFY(l.retryAfter(QStringLiteral("carol"), a, 1200) > 0);
        // Success clears the name, not the address.
        LoginLimiter m(LoginLimiter::Limits{2, 10, 1000});
        m.recordFailure(QStringLiteral("bob"), a, 0);
        m.recordFailure(QStringLiteral("bob"), a, 0);
        QVERIFY(m.retryAfter(QStringLiteral("bob"), a, 10) > 0);
        // recordSuccess takes only the name, so the address keeps its two failures, which stay
        // under that limiter's address limit of 10.
        m.recordSuccess(QStringLiteral("bob"));
        QCOMPARE(m.retryAfter(QStringLiteral("bob"), a, 10), 0);
    }

    // All rows use a file of 100 bytes. Suffix and open-ended ranges resolve against that size,
    // and an end past it is clamped to 99. A start at the size is present but unsatisfiable.
    // Several ranges, bad syntax, a backwards range or another unit all count as no range.
    void ranges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<bool>("present");
        QTest::addColumn<bool>("unsatisfiable");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::newRow("none") << QByteArray() << false << false << 0LL << 0LL;
        QTest::newRow("open end") << QByteArray("bytes=40-") << true << false << 40LL << 99LL;
        QTest::newRow("closed") << QByteArray("bytes=0-9") << true << false << 0LL << 9LL;
        QTest::newRow("end past size") << QByteArray("bytes=90-500") << true << false << 90LL << 99LL;
        QTest::newRow("suffix") << QByteArray("bytes=-10") << true << false << 90LL << 99LL;
        QTest::newRow("from the end") << QByteArray("bytes=100-") << true << true << 0LL << 0LL;
        QTest::newRow("several ranges: whole file") << QByteArray("bytes=0-1,5-6") << false << false << 0LL << 0LL;
        QTest::newRow("garbage") << QByteArray("bytes=x-") << false << false << 0LL << 0LL;
        QTest::newRow("backwards") << QByteArray("bytes=9-3") << false << false << 0LL << 0LL;
        QTest::newRow("other unit") << QByteArray("items=0-1") << false << false << 0LL << 0LL;
    }
    void ranges()
    {
        QFETCH(QByteArray, header);
        QFETCH(bool, present);
        QFETCH(bool, unsatisfiable);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        const RangeRequest r = parseRange(header, 100);
        QCOMPARE(r.present, present);
        QCOMPARE(r.unsatisfiable, unsatisfiable);
        // first and last are checked only when a usable range was found.
        if (present && !unsatisfiable) {
            QCOMPARE(r.range.first, first);
            QCOMPARE(r.range.last, last);
        }
    }

    // Fields are split on "|" and trimmed. Meanings are split on the full-width semicolon, and
    // near words on commas. Lines starting with # and blank lines are skipped, and ids are
    // numbered from 1 in file order. A line with too few fields makes parse throw
    // std::runtime_error.
    void bankFileFormat()
    {
        const QuestionBank b = QuestionBank::parse(
            9, QStringLiteral("x"), QStringLiteral("x.txt"),
            QStringLiteral("# comment\n\napple | n. | 苹果；苹果树 | apples | fruit,水果\n  run|v.|跑||\n"));
        QCOMPARE(b.words.size(), 2);
        QCOMPARE(b.words[0].id, 1);
        QCOMPARE(b.words[0].zh, (QStringList{QStringLiteral("苹果"), QStringLiteral("苹果树")}));
        QCOMPARE(b.words[0].variants, QStringList{QStringLiteral("apples")});
        QCOMPARE(b.words[0].near, (QStringList{QStringLiteral("fruit"), QStringLiteral("水果")}));
        QCOMPARE(b.words[1].en, QStringLiteral("run"));
        QVERIFY(b.words[1].variants.isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 QuestionBank::parse(1, {}, QStringLiteral("y"), QStringLiteral("word only||\n")));
    }

    void bundledBanks()
    {
        // There must be exactly three bundled banks, with ids 1 to 3 (bank 4 is absent) and 1 as
        // the default. Each has at least 80 words, at least 280 in all.
        const BankCatalog c = BankCatalog::bundled();
        QCOMPARE(c.banks().size(), 3);
        int total = 0;
        for (const QuestionBank &b : c.banks()) {
            QVERIFY(b.words.size() >= 80);
            total += b.words.size();
            QSet<QString> seen;
            for (const BankWord &w : b.words) {
                // English entries must be unique within each bank; seen is reset per bank.
                QVERIFY2(!seen.contains(w.en), qPrintable(w.en));
                seen.insert(w.en);
                QVERIFY2(!w.partOfSpeech.isEmpty(), qPrintable(w.en));
                // Every word is answerable both ways by the rater.
                QCOMPARE(answerrater::rate(w, PracticeDirection::zh2en, w.en).proximity, 1.0);
                QCOMPARE(answerrater::rate(w, PracticeDirection::en2zh, w.zh.first()).proximity, 1.0);
            }
        }
        QVERIFY(total >= 280);
        QCOMPARE(c.defaultBankId(), 1);
        QVERIFY(c.bank(3));
        QVERIFY(!c.bank(4));
    }

    void phrasesAreChinese()
    {
        const BankWord w = word(QStringLiteral("apple"), {QStringLiteral("苹果")});
        for (auto rule : {Rating::Rule::exact, Rating::Rule::form, Rating::Rule::spelling, Rating::Rule::oneMeaning,
                          Rating::Rule::nearWord, Rating::Rule::related, Rating::Rule::unrelated}) {
            // The proximity is fixed at 0.5 for every rule. Each feedback text must name the
            // English word and stay under 60 characters.
            const QString text = tutorphrases::feedback(Rating{0.5, rule}, w, PracticeDirection::zh2en, 0);
            QVERIFY(text.contains(QStringLiteral("apple")));
            QVERIFY(text.size() < 60);
        }
        // The bool switches the opening of the question, as the two expected strings show.
        QCOMPARE(tutorphrases::question(w, PracticeDirection::zh2en, false, 0), QStringLiteral("下一个：「苹果」用英语怎么说？"));
        QCOMPARE(tutorphrases::question(w, PracticeDirection::en2zh, true, 0), QStringLiteral("第一个：「apple」是什么意思？"));
    }

    // The number of store workers: from the command line or the config file; 0 picks by database.
    void storeWorkersOption_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("ini"); // store_workers in a config file, if not empty
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("workers");
        QTest::newRow("default") << QStringList() << QString() << true << 0;
        QTest::newRow("three") << QStringList{"--store-workers", "3"} << QString() << true << 3;
        QTest::newRow("zero") << QStringList{"--store-workers", "0"} << QString() << true << 0;
        // 65 is refused while 3 and 6 pass, and the error text must name the option.
        QTest::newRow("too many") << QStringList{"--store-workers", "65"} << QString() << false << 0;
        QTest::newRow("negative") << QStringList{"--store-workers", "-1"} << QString() << false << 0;
        QTest::newRow("not a number") << QStringList{"--store-workers", "x"} << QString() << false << 0;
        QTest::newRow("config file") << QStringList() << QStringLiteral("6") << true << 6;
        QTest::newRow("command line over file") << QStringList{"--store-workers", "2"} << QStringLiteral("6") << true << 2;
    }
    void storeWorkersOption()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, ini);
        QFETCH(bool, ok);
        QFETCH(int, workers);
        QTemporaryDir dir;
        // Each row parses with its own temporary data directory, which also holds the written
        // server.ini.
        args << QStringLiteral("--data-dir") << dir.path();
        if (!ini.isEmpty()) {
            const QString file = dir.filePath(QStringLiteral("server.ini"));
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("store_workers=" + ini.toUtf8() + "\n");
            f.close();
            // --config points at the file. The command-line row "command line over file" expects
            // 2, not the file's 6.
            args << QStringLiteral("--config") << file;
        }
        ServerConfig config;
        QString error;
        QCOMPARE(config.parse(args, &error), ok);
        if (ok)
            QCOMPARE(config.storeWorkers, workers);
        else
            QVERIFY(error.contains(QLatin1String("--store-workers")));
    }
};

QTEST_GUILESS_MAIN(TestServerRules)
#include "tst_server_rules.moc"
