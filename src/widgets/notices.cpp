/*
 * Holds the one notice on show: show() replaces the text, bumps serial and restarts a single-shot
 * timer whose timeout calls dismiss().
 */
#include "widgets/notices.h"

Notices::Notices(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Notices::dismiss);
}

void Notices::show(const QString &text, int durationMs)
{
    m_timer.stop();
    m_text = text;
    m_shown = true;
    ++m_serial;
    // A zero or negative duration falls back to the 4000 ms default.
    m_timer.start(durationMs > 0 ? durationMs : defaultDurationMs);
    Q_EMIT changed();
}

void Notices::dismiss()
{
    m_timer.stop();
    if (!m_shown)
        return;
    m_shown = false;
    Q_EMIT changed();
}
