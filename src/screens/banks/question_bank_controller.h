#pragma once

#include "screens/banks/question_bank_model.h"
#include "services/question_bank_api.h"
#include "widgets/screen_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The question bank screen's logic: lists the banks, marks the current one, and makes a tapped
// bank current (then lists again; the marker moves with the new list). Nothing is locked while an
// activation runs.
class QuestionBankController : public ScreenController
{
    Q_OBJECT
    QML_ELEMENT
    // The WebSocket URL of the backend; the client is made from it and the session's token.
    Q_PROPERTY(QString wsUrl READ wsUrl WRITE setWsUrl NOTIFY collaboratorsChanged)
    Q_PROPERTY(QuestionBankModel *banks READ banks CONSTANT)
    // The first listing has not finished.
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)

public:
    // The client is made at start() from wsUrl and the account service's token.
    explicit QuestionBankController(QObject *parent = nullptr);
    explicit QuestionBankController(QuestionBankApi api, QObject *parent = nullptr);

    QString wsUrl() const { return m_wsUrl; }
    void setWsUrl(const QString &url);
    QuestionBankModel *banks() { return &m_model; }
    bool isLoading() const { return m_loading; }

    // Starts the first listing; the screen calls it once it is shown.
    Q_INVOKABLE void start();
    // Makes the bank in that row current.
    Q_INVOKABLE void selectActive(int row);
    Q_INVOKABLE void back();

    QCoro::Task<void> load();
    QCoro::Task<void> activate(QuestionBankEntry bank);

Q_SIGNALS:
    void loadingChanged();

private:
    std::optional<QuestionBankApi> m_api;
    QString m_wsUrl;
    QuestionBankModel m_model;
    bool m_loading = true;
};
