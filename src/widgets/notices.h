#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The transient notice at the bottom of the window: one at a time, the newest replaces the one
// shown, and it stays through a navigation (the bar sits above the page stack).
class Notices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the notices")
    // The text of the notice being shown (kept while it fades out).
    Q_PROPERTY(QString text READ text NOTIFY changed)
    // Whether a notice is being shown.
    Q_PROPERTY(bool shown READ isShown NOTIFY changed)
    // Counts the notices shown, so a view can restart its entrance for a replacing notice.
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    static constexpr int defaultDurationMs = 4000;

    explicit Notices(QObject *parent = nullptr);

    Q_INVOKABLE void show(const QString &text, int durationMs = defaultDurationMs);
    Q_INVOKABLE void dismiss();

    QString text() const { return m_text; }
    bool isShown() const { return m_shown; }
    int serial() const { return m_serial; }

Q_SIGNALS:
    void changed();

private:
    QTimer m_timer;
    QString m_text;
    bool m_shown = false;
    int m_serial = 0;
};
