/*
 * Turns a captured exception into text by rethrowing it and matching the most specific known type
 * first. A null pointer gives an empty string, and anything not derived from std::exception gives
 * "<unknown exception>".
 */
#include "task_runner.h"

#include "services/models/model_download_service.h"
#include "services/training_socket_error.h"

namespace testrun {

QString describe(std::exception_ptr error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const TrainingSocketError &e) {
        return e.message().isEmpty() ? QStringLiteral("<empty error>") : e.message();
    } catch (const ModelDownloadException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("<unknown exception>");
    }
}

} // namespace testrun
