#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QQuickItem>

// Shows a modal dialog and waits for its answer. A dialog is a QML Popup/Dialog with a property
// `answer`; it sets it and closes. A dialog closed without an answer (Esc, a click outside when
// allowed) gives the caller's default.
class DialogHost : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the dialog host")
    // The dialog being shown, if any (for tests and accessibility checks).
    Q_PROPERTY(QObject *currentDialog READ currentDialog NOTIFY currentDialogChanged)

public:
    explicit DialogHost(QObject *parent = nullptr);

    // The item dialogs are shown over (the root QML's overlay layer).
    Q_INVOKABLE void attach(QQuickItem *layer);

    // Opens the dialog made from `source` with `properties` and completes with its answer.
    virtual QCoro::Task<QVariant> ask(QUrl source, QVariantMap properties, QVariant defaultAnswer = false);
    // ask() on the shared confirmation dialog: true when the learner accepted.
    QCoro::Task<bool> confirm(QString title, QString text, QString acceptText, QString rejectText);

    QObject *currentDialog() const { return m_current; }

Q_SIGNALS:
    void currentDialogChanged();

private:
    QPointer<QQuickItem> m_layer;
    QPointer<QObject> m_current;
};
