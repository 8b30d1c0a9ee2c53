/*
 * Keeps the learner-facing text whole and hands runtime_error its standard-string copy for what().
 */
#include "services/models/model_download_exception.h"

ModelDownloadException::ModelDownloadException(const QString &message)
    : std::runtime_error(message.toStdString())
    , m_message(message)
{
}
