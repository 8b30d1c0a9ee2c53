#pragma once

#include <QObject>

// A cancel request for running transfers. Whoever holds it may cancel once; the transfers that
// watch it abort their request at once, keep the partial file for a later resume, report nothing
// and end with false. Main thread only.
class DownloadCancel : public QObject
{
    Q_OBJECT

public:
    bool isCancelled() const { return m_cancelled; }
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        Q_EMIT cancelled();
    }

Q_SIGNALS:
    void cancelled();

private:
    bool m_cancelled = false;
};
