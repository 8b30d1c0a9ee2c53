#pragma once

#include "platform/lifetime.h"
#include "screens/banks/question_bank_model.h"
#include "services/question_bank_api.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

// The question bank screen's logic: lists the banks, marks the current one, and makes a tapped
// bank current (then lists again; the marker moves with the new list). Nothing is locked while an
// activation runs.
class QuestionBankController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Navigator *navigator READ navigator WRITE setNavigator NOTIFY collaboratorsChanged)
    Q_PROPERTY(Notices *notices READ notices WRITE setNotices NOTIFY collaboratorsChanged)
    // The WebSocket URL of the backend; the client is made from it and the session's token.
    Q_PROPERTY(QString wsUrl READ wsUrl WRITE setWsUrl NOTIFY collaboratorsChanged)
    Q_PROPERTY(QuestionBankModel *banks READ banks CONSTANT)
    // The first listing has not finished.
    Q_PROPERTY(bool loading READ isLoading NOTIFY loadingChanged)

public:
    // The client is made at start() from wsUrl and the account service's token.
    explicit QuestionBankController(QObject *parent = nullptr);
    explicit QuestionBankController(QuestionBankApi api, QObject *parent = nullptr);
    ~QuestionBankController() override;

    Navigator *navigator() const { return m_navigator; }
    void setNavigator(Navigator *navigator);
    Notices *notices() const { return m_notices; }
    void setNotices(Notices *notices);
    QString wsUrl() const { return m_wsUrl; }
    void setWsUrl(const QString &url);
    QuestionBankModel *banks() { return &m_model; }
    bool isLoading() const { return m_loading; }

    // Starts the first listing; the screen calls it once it is shown.
    Q_INVOKABLE void start();
    // Makes the bank in that row current.
    Q_INVOKABLE void selectActive(int row);
    Q_INVOKABLE void back();
    Q_INVOKABLE void dispose();

    QCoro::Task<void> load();
    QCoro::Task<void> activate(QuestionBankEntry bank);

Q_SIGNALS:
    void collaboratorsChanged();
    void loadingChanged();

private:
    void notice(const QString &text);

    std::optional<QuestionBankApi> m_api;
    QPointer<Navigator> m_navigator;
    QPointer<Notices> m_notices;
    QString m_wsUrl;
    QuestionBankModel m_model;
    bool m_loading = true;
    Lifetime m_lifetime;
};
