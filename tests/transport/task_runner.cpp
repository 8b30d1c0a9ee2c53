/*
 * Drives a QCoro task to its end from synchronous test code. run wraps the task and turns a
 * TrainingSocketError or std::exception into text in a shared Outcome. finishTask then spins the
 * event loop until that outcome is marked done or the deadline passes.
 */
#include "task_runner.h"

#include "services/training_socket_error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

namespace {

struct Outcome
{
    bool done = false;
    QString error;
};

QCoro::Task<> run(QCoro::Task<> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await task;
    } catch (const TrainingSocketError &e) {
        // An empty message is replaced by a placeholder, because finishTask returns "" for success
        // and a failure must never read as one.
        outcome->error = e.message().isEmpty() ? QStringLiteral("<empty error>") : e.message();
    } catch (const std::exception &e) {
        outcome->error = QString::fromUtf8(e.what());
    }
    outcome->done = true;
}

} // namespace

QString finishTask(QCoro::Task<> task, int timeoutMs)
{
    auto outcome = std::make_shared<Outcome>();
    auto runner = run(std::move(task), outcome);
    QDeadlineTimer deadline(timeoutMs);
    while (!outcome->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return outcome->done ? outcome->error : QStringLiteral("<timeout>");
}
