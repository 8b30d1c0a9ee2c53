/*
 * Drives the bank screen: start() makes the client once, and load() fetches the list into the
 * model. activate() asks the server to switch banks and then reloads, so the current marker
 * follows the server's answer. Both coroutines copy the client before awaiting and check the alive
 * guard after every suspension. Failures become notices instead of propagating.
 */
#include "screens/banks/question_bank_controller.h"

#include "services/app_exception.h"
#include "services/auth_service.h"

#include <exception>

namespace {

// How a failure reads after a notice's prefix: "Exception: <message>" for our own errors, the
// error's own text for any other.
QString textForm(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const AppException &appError) {
        return appError.toString();
    } catch (const std::exception &other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

} // namespace

QuestionBankController::QuestionBankController(QObject *parent) : ScreenController(parent) {}

QuestionBankController::QuestionBankController(QuestionBankApi api, QObject *parent)
    : ScreenController(parent)
    , m_api(std::move(api))
{
}

void QuestionBankController::setWsUrl(const QString &url)
{
    m_wsUrl = url;
    Q_EMIT collaboratorsChanged();
}

void QuestionBankController::start()
{
    // A client given to the constructor is kept. Otherwise one is made here, and if making it
    // fails, loading ends with a notice and no listing is attempted.
    if (!m_api) {
        try {
            m_api = QuestionBankApi::fromWsUrl(m_wsUrl, AuthService::instance().token().value_or(QString()));
        } catch (const std::exception &error) {
            m_loading = false;
            Q_EMIT loadingChanged();
            notice(QStringLiteral("读取题库失败：") + QString::fromUtf8(error.what()));
            return;
        }
    }
    load();
}

void QuestionBankController::selectActive(int row)
{
    // Rows out of range, or a tap before any client exists, are ignored.
    if (row < 0 || row >= m_model.banks().size() || !m_api)
        return;
    activate(m_model.banks().at(row));
}

void QuestionBankController::back()
{
    if (navigator())
        navigator()->pop();
}

QCoro::Task<void> QuestionBankController::load()
{
    const AliveGuard alive = aliveGuard();
    // Needs a client: start() or the second constructor must have set m_api before this runs.
    const QuestionBankApi api = *m_api;
    std::exception_ptr failure;
    try {
        auto listing = api.list();
        QuestionBankList list = co_await listing;
        if (!alive)
            co_return;
        m_model.reset(std::move(list.banks), list.currentId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    // Only the first finished listing clears loading. Reloads started by activate find it already
    // false and emit nothing.
    if (m_loading) {
        m_loading = false;
        Q_EMIT loadingChanged();
    }
    if (failure)
        notice(QStringLiteral("读取题库失败：") + textForm(failure));
}

QCoro::Task<void> QuestionBankController::activate(QuestionBankEntry bank)
{
    const AliveGuard alive = aliveGuard();
    const QuestionBankApi api = *m_api;
    std::exception_ptr failure;
    try {
        auto activation = api.activate(bank.id);
        co_await activation;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (failure) {
        notice(QStringLiteral("切换题库失败：") + textForm(failure));
        co_return;
    }
    // The success notice waits for the reload, so it appears once the list marks the new current
    // bank. A failed reload still ends with it, after its own failure notice.
    auto reload = load();
    co_await reload;
    if (!alive)
        co_return;
    notice(QStringLiteral("已设为当前题库：") + bank.name);
}
