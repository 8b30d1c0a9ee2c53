/*
 * Creates a QML dialog from a component URL, opens it over the attached layer and resumes the
 * asking coroutine with the dialog's answer. A DialogClosedRelay owned by the dialog turns its
 * closed() signal into one read of the answer property. Destroying the dialog also ends the wait,
 * with the default. m_current tracks the dialog on screen for the currentDialog property, and
 * confirm is ask() on a fixed confirmation dialog whose default is false.
 */
#include "widgets/dialog_host.h"

#include "platform/completion.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>

#include <functional>
#include <memory>

namespace {

// Receives a dialog's closed() (a signal of a QML type, so connected by name) and runs a callback.
class DialogClosedRelay : public QObject
{
    Q_OBJECT
public:
    // Parented to the dialog, so it is deleted along with it.
    DialogClosedRelay(QObject *dialog, std::function<void()> onClosed)
        : QObject(dialog), m_onClosed(std::move(onClosed))
    {
    }

public Q_SLOTS:
    void fire()
    {
        // The callback is cleared before it runs, so a second closed() does nothing.
        if (m_onClosed)
            std::exchange(m_onClosed, nullptr)();
    }

private:
    std::function<void()> m_onClosed;
};

} // namespace

DialogHost::DialogHost(QObject *parent) : QObject(parent) {}

void DialogHost::attach(QQuickItem *layer)
{
    m_layer = layer;
}

QCoro::Task<QVariant> DialogHost::ask(QUrl source, QVariantMap properties, QVariant defaultAnswer)
{
    // With no attached layer, or a layer outside any QML engine, nothing can be shown and the
    // default is returned at once.
    QQmlEngine *engine = m_layer ? qmlEngine(m_layer) : nullptr;
    if (!engine) {
        qWarning("[Dialog] no layer to show %s over", qUtf8Printable(source.toString()));
        co_return defaultAnswer;
    }
    QQmlComponent component(engine, source);
    QObject *dialog = component.createWithInitialProperties(properties, qmlContext(m_layer));
    if (!dialog) {
        qWarning("[Dialog] %s: %s", qUtf8Printable(source.toString()), qUtf8Printable(component.errorString()));
        co_return defaultAnswer;
    }
    // The QObject parent makes the layer own the dialog, and the QML parent property places the
    // popup over the layer.
    dialog->setParent(m_layer);
    dialog->setProperty("parent", QVariant::fromValue(m_layer.data()));

    // Shared by the relay's callback and the destroyed handler, which may both outlive this
    // coroutine's locals.
    auto done = std::make_shared<Completion<QVariant>>(this);
    // Answered (closed) or gone without a word: either way the wait ends once.
    auto *relay = new DialogClosedRelay(dialog, [done, dialog, defaultAnswer] {
        QVariant answer = dialog->property("answer");
        // An answer that was never set, or was set to null, counts as no answer.
        if (!answer.isValid() || answer.isNull())
            answer = defaultAnswer;
        done->complete(answer);
        // Deleting the dialog also fires its destroyed signal and the handler connected below.
        dialog->deleteLater();
    });
    // A dialog type without closed() gets no relay connection and ends only when it is destroyed.
    const int closed = dialog->metaObject()->indexOfSignal("closed()");
    if (closed >= 0)
        QMetaObject::connect(dialog, closed, relay, relay->metaObject()->indexOfSlot("fire()"));
    // Covers a dialog deleted without closing, for example when the layer that owns it is deleted.
    connect(dialog, &QObject::destroyed, this, [done, defaultAnswer] { done->complete(defaultAnswer); });
    const QPointer<QObject> guarded(dialog);
    m_current = dialog;
    Q_EMIT currentDialogChanged();
    QMetaObject::invokeMethod(dialog, "open");

    auto answered = done->wait();
    const QVariant answer = co_await answered;
    // Another ask may have replaced m_current during the wait, so it is cleared only if it is
    // still this dialog or already deleted, and a newer dialog stays current.
    if (m_current == guarded || !m_current) {
        m_current = nullptr;
        Q_EMIT currentDialogChanged();
    }
    co_return answer;
}

QCoro::Task<bool> DialogHost::confirm(QString title, QString text, QString acceptText, QString rejectText)
{
    // Named first: GCC 12 miscompiles braced temporaries inside a co_await expression.
    QVariantMap properties;
    properties.insert(QStringLiteral("title"), title);
    properties.insert(QStringLiteral("text"), text);
    properties.insert(QStringLiteral("acceptText"), acceptText);
    properties.insert(QStringLiteral("rejectText"), rejectText);
    const QUrl source(QStringLiteral("qrc:/Quillo/Widgets/ConfirmDialog.qml"));
    // A close without an answer gives false, so Esc counts as rejecting.
    const QVariant answer = co_await ask(source, properties, false);
    co_return answer.toBool();
}

#include "dialog_host.moc"
