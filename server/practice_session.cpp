/*
 * Runs one learner's practice round. The constructor restores or clears the stored round. start()
 * resets the round and asks a first question, and practice() rates an answer, updates familiarity
 * and asks the next question. Both go through askNext(), which picks the item, builds the mastery
 * and question cards and wraps the text with reply(). countTurn() then adds the turn's token
 * estimate to the usage figures, and save() writes the whole RoundState as JSON to the store.
 * Familiarity is cached per bank and reloaded only when the round's bank id changes.
 */
#include "practice_session.h"

#include "answer_rater.h"
#include "tutor_phrases.h"

#include "protocol/wire_write.h"

namespace {
// Number of recently asked word ids that askNext keeps so that learning::nextItem can avoid them.
// askNext also caps the list at one less than the bank's size, so a two-word bank keeps only one
// id.
constexpr int recentLimit = 3;
// Only the newest 40 turn estimates stay in contextTurns. Older turns drop out of the context
// figure but stay counted in totalTokens.
constexpr int contextTurnLimit = 40;
// Fixed estimate added to the context figure and to every turn's total.
constexpr qint64 systemPromptTokens = 420;
} // namespace

// current is written only when a question is set, so fromJson reads a missing word_id as no
// current item.
QByteArray RoundState::toJson() const
{
    nlohmann::json o = nlohmann::json::object();
    o["bank_id"] = bankId;
    if (current) {
        o["word_id"] = current->wordId;
        o["direction"] = current->direction.wire().toStdString();
    }
    o["recent"] = nlohmann::json::array();
    for (qint64 w : recentWords)
        o["recent"].push_back(w);
    o["turn"] = turn;
    o["usage"] = wirewrite::usageObject(usage);
    o["context"] = nlohmann::json::array();
    for (qint64 t : contextTurns)
        o["context"].push_back(t);
    return QByteArray::fromStdString(o.dump());
}

std::optional<RoundState> RoundState::fromJson(const QByteArray &json)
{
    // Parsing with no callback and exceptions off turns bad text into a discarded value, which
    // fails is_object(). bank_id is the only required key; every other key falls back to a
    // default.
    const auto o = nlohmann::json::parse(json.constBegin(), json.constEnd(), nullptr, false);
    if (!o.is_object() || !o.contains("bank_id") || !o["bank_id"].is_number_integer())
        return std::nullopt;
    // get<qint64>() and value() throw when a key has the wrong type, such as a string inside
    // recent. The whole round is then refused rather than half-read.
    try {
        RoundState r;
        r.bankId = o["bank_id"].get<qint64>();
        if (o.contains("word_id"))
            r.current = PracticeItem{o["word_id"].get<qint64>(),
                                     PracticeDirection::fromWire(QString::fromStdString(o.value("direction", "")))};
        for (const auto &w : o.value("recent", nlohmann::json::array()))
            r.recentWords.append(w.get<qint64>());
        r.turn = o.value("turn", 0);
        r.usage.apply(o.value("usage", nlohmann::json()));
        for (const auto &t : o.value("context", nlohmann::json::array()))
            r.contextTurns.append(t.get<qint64>());
        return r;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

PracticeSession::PracticeSession(Context context, QString profile, bool guest, qint64 now)
    : m_ctx(std::move(context))
    , m_profile(std::move(profile))
    , m_guest(guest)
{
    // A guest never restores; it only makes the default bank current. An account's stored round is
    // kept only when it parses, is at most restoreWindowMs old and names a bank the catalog still
    // has. Otherwise the round is deleted so it is not tried again.
    if (m_guest) {
        m_ctx.store->setCurrentBank(m_profile, m_ctx.catalog->defaultBankId(), true, now);
    } else if (const auto stored = m_ctx.store->round(m_profile)) {
        const auto state = RoundState::fromJson(stored->state);
        if (state && now - stored->updatedAt <= m_ctx.restoreWindowMs && m_ctx.catalog->bank(state->bankId)) {
            m_round = *state;
            m_restored = true;
        } else {
            m_ctx.store->removeRound(m_profile);
        }
    }
    // Set after any restore, so the limit always comes from contextLimit rather than from stored
    // usage.
    m_round.usage.contextLimit = contextLimit;
}

// Counts each non-ASCII UTF-16 unit as one token and every four ASCII characters as one, rounding
// up. For example, "hello 你好" has 6 ASCII characters (the space included) and 2 others, giving 2 +
// (6+3)/4 = 4.
qint64 PracticeSession::estimateTokens(const QString &text)
{
    qint64 n = 0;
    int latin = 0;
    for (QChar c : text) {
        if (c.unicode() < 0x80) {
            ++latin;
        } else {
            ++n;
        }
    }
    return n + (latin + 3) / 4;
}

nlohmann::json PracticeSession::sessionMessage() const
{
    nlohmann::json m = nlohmann::json::object();
    m["type"] = "session";
    m["session"] = {{"status", m_restored ? "restored" : "new"}};
    m["usage"] = wirewrite::usageObject(m_round.usage);
    return m;
}

const QuestionBank *PracticeSession::bank()
{
    // Falls back to the default bank when the round's bank has gone. The result is still null when
    // the catalog is empty.
    const QuestionBank *b = m_ctx.catalog->bank(m_round.bankId);
    return b ? b : m_ctx.catalog->bank(m_ctx.catalog->defaultBankId());
}

FamiliarityMap &PracticeSession::familiarity()
{
    // m_familiarityBank starts at -1, so the first call always loads from the store. Ratings that
    // practice() inserts stay in this cached map, and they reach the store separately through
    // saveFamiliarity.
    if (m_familiarityBank != m_round.bankId) {
        m_familiarity = m_ctx.store->familiarity(m_profile, m_round.bankId);
        m_familiarityBank = m_round.bankId;
    }
    return m_familiarity;
}

void PracticeSession::countTurn(const QString &in, const QString &out)
{
    // Example: a turn of 12 tokens in and 20 out adds 40 to contextTurns. If that is the only
    // entry, contextUsedTokens becomes 420 + 40 = 460, the ratio becomes 460/8192, and totalTokens
    // grows by 460. The used figure is capped at contextLimit, so the ratio never goes above 1.
    const qint64 tokens = estimateTokens(in) + estimateTokens(out) + 8;
    m_round.contextTurns.append(tokens);
    while (m_round.contextTurns.size() > contextTurnLimit)
        m_round.contextTurns.removeFirst();
    qint64 used = systemPromptTokens;
    for (qint64 t : m_round.contextTurns)
        used += t;
    m_round.usage.totalTokens += tokens + systemPromptTokens;
    m_round.usage.contextUsedTokens = std::min(used, contextLimit);
    m_round.usage.contextLimit = contextLimit;
    m_round.usage.contextRatio = double(m_round.usage.contextUsedTokens) / double(contextLimit);
}

nlohmann::json PracticeSession::reply(const QString &text, nlohmann::json cards)
{
    nlohmann::json m = nlohmann::json::object();
    m["type"] = "agent_text";
    m["text"] = text.toStdString();
    // An empty cards array is left out of the message. usage holds the figure as it stands now, so
    // callers that count a turn afterwards overwrite it.
    if (!cards.empty())
        m["cards"] = std::move(cards);
    m["usage"] = wirewrite::usageObject(m_round.usage);
    return m;
}

nlohmann::json PracticeSession::askNext(QString lead, nlohmann::json cards)
{
    const QuestionBank *b = bank();
    // A missing or empty bank clears the current item and answers with no question. The next
    // practice() call then takes its no-question path and tries again.
    if (!b || b->words.isEmpty()) {
        m_round.current.reset();
        return reply(lead + tutorphrases::emptyBank(), std::move(cards));
    }
    FamiliarityMap &fam = familiarity();
    const PracticeItem item = learning::nextItem(*b, fam, m_round.recentWords);
    const BankWord *w = b->word(item.wordId);
    // True only for the opening question of a fresh round; it is passed to tutorphrases::question
    // together with the turn number.
    const bool first = !m_round.current && m_round.turn == 0;
    m_round.current = item;
    m_round.recentWords.append(item.wordId);
    // The list holds at most recentLimit ids and at most size - 1 ids, so at least one word is
    // always outside it. With a one-word bank the list stays empty.
    while (m_round.recentWords.size() > std::min<qsizetype>(recentLimit, b->words.size() - 1))
        m_round.recentWords.removeFirst();
    const auto f = fam.constFind(item);
    cards.push_back(wirewrite::masteryCard(learning::masteryOf(*b, fam)));
    cards.push_back(wirewrite::questionCard(item.wordId, w->en, w->zh, item.direction,
                                            f == fam.constEnd() ? 0.0 : f->score));
    const QString text = lead + tutorphrases::question(*w, item.direction, first, m_round.turn);
    ++m_round.turn;
    return reply(text, std::move(cards));
}

nlohmann::json PracticeSession::start(qint64 now)
{
    // The round is reset, but the lifetime token total is carried over.
    const qint64 previousTotal = m_round.usage.totalTokens;
    m_round = RoundState{};
    m_round.usage.totalTokens = previousTotal;
    // The bank is the learner's stored current bank, or else the default. A stored id that the
    // catalog no longer has also falls back to the default.
    m_round.bankId = m_ctx.store->currentBank(m_profile).value_or(m_ctx.catalog->defaultBankId());
    if (!m_ctx.catalog->bank(m_round.bankId))
        m_round.bankId = m_ctx.catalog->defaultBankId();
    const QuestionBank *b = bank();
    const QString greeting = tutorphrases::greeting(b ? b->name : QString(), b ? b->words.size() : 0, 0);
    nlohmann::json out = askNext(greeting, nlohmann::json::array());
    // The greeting turn has no learner input, so only the tutor text is counted. usage is
    // rewritten because askNext filled in the figures from before this turn.
    countTurn(QString(), QString::fromStdString(out["text"].get<std::string>()));
    out["usage"] = wirewrite::usageObject(m_round.usage);
    save(now);
    return out;
}

nlohmann::json PracticeSession::practice(const QString &answer, qint64 now)
{
    const QString text = answer.trimmed();
    // With no current question, a round that never chose a bank (bankId 0, as in a fresh session
    // or after a dropped restore) starts a new round. Otherwise, as after an empty bank, the
    // question is asked again without rating anything.
    if (!m_round.current) {
        if (m_round.bankId == 0)
            return start(now);
        nlohmann::json out = askNext(QString(), nlohmann::json::array());
        save(now);
        return out;
    }
    // An empty answer is neither rated, counted nor saved.
    if (text.isEmpty())
        return reply(tutorphrases::didNotHear(), nlohmann::json::array());
    const QuestionBank *b = bank();
    const BankWord *w = b ? b->word(m_round.current->wordId) : nullptr;
    // The stored word no longer exists in the bank. The question is dropped and the method calls
    // itself with an empty answer, which takes the no-question path above.
    if (!w) {
        m_round.current.reset();
        return practice(QString(), now);
    }
    const PracticeItem item = *m_round.current;
    const Rating rating = answerrater::rate(*w, item.direction, text);
    FamiliarityMap &fam = familiarity();
    // fam.value() gives a default Familiarity for a first rating. The new value goes into the
    // cached map before askNext runs, so the next choice of item already sees it.
    const Familiarity next = learning::updated(fam.value(item), rating.proximity);
    fam.insert(item, next);
    m_ctx.store->saveFamiliarity(m_profile, m_round.bankId, item, next, now);
    nlohmann::json cards = nlohmann::json::array();
    cards.push_back(wirewrite::proximityCard(rating.proximity));
    const QString lead = tutorphrases::feedback(rating, *w, item.direction, m_round.turn);
    nlohmann::json out = askNext(lead, std::move(cards));
    countTurn(text, QString::fromStdString(out["text"].get<std::string>()));
    out["usage"] = wirewrite::usageObject(m_round.usage);
    save(now);
    return out;
}

void PracticeSession::save(qint64 now)
{
    m_ctx.store->saveRound(m_profile, m_round.toJson(), now);
}

void PracticeSession::close()
{
    // Only a guest's profile is removed; an account's round stays stored so a later session can
    // restore it.
    if (m_guest)
        m_ctx.store->removeProfile(m_profile);
}
