#pragma once

#include "platform/lifetime.h"
#include "update/update_check_result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class VersionService;

// The state behind the update dialog: the texts, the progress of an installation, and the error
// line of the last failed one (kept while a retry runs). install() runs the installation once at a
// time; while it runs the dialog shows no buttons and cannot be closed.
class UpdateDialogModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The version service makes the update dialog's model")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString currentVersionText READ currentVersionText CONSTANT)
    Q_PROPERTY(QString notes READ notes CONSTANT)
    Q_PROPERTY(bool showSkip READ showSkip CONSTANT)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool busy READ isBusy NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    UpdateDialogModel(VersionService &service, UpdateCheckResult result, bool showSkip, QObject *parent = nullptr);

    QString title() const;
    QString currentVersionText() const;
    QString notes() const { return m_result.notes; }
    bool showSkip() const { return m_showSkip; }
    double progress() const { return m_progress; }
    QString statusText() const { return m_statusText; }
    bool isBusy() const { return m_busy; }
    bool hasError() const { return m_hasError; }
    // "更新失败：" + the failure's text.
    QString errorText() const;

    // Starts the installation unless one is running ("立即更新").
    Q_INVOKABLE void install();
    // The same, for callers that wait for its end (a failed one; a successful one ends the process).
    QCoro::Task<void> go();

Q_SIGNALS:
    void changed();

private:
    VersionService &m_service;
    UpdateCheckResult m_result;
    bool m_showSkip;
    double m_progress = 0.0;
    QString m_statusText = QStringLiteral("准备更新…");
    bool m_busy = false;
    bool m_hasError = false;
    QString m_error;
    Lifetime m_lifetime;
};
