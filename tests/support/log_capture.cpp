/*
 * Keeps every message that starts with "[WS]" in a mutex-guarded list from a Qt message handler,
 * then hands each message to the handler that was installed before. lines() copies the list under
 * the lock and clear() empties it.
 */
#include "log_capture.h"

#include <QMutex>
#include <QtGlobal>

namespace {
QMutex mutex;
QStringList captured;
QtMessageHandler previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("[WS]"))) {
        QMutexLocker lock(&mutex);
        captured << message;
    }
    if (previous)
        previous(type, context, message);
}
} // namespace

namespace logcapture {
void install()
{
    previous = qInstallMessageHandler(handler);
}
QStringList lines()
{
    QMutexLocker lock(&mutex);
    return captured;
}
void clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
}
} // namespace logcapture
