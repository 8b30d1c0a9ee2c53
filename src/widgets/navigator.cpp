/*
 * Drives the QML page stack through its pushPage, replaceAllPages and popPage functions and its
 * depth and currentItem properties, mapping page names to registered QML files. push makes a
 * Completion for the pushed item and waits on it. pop stores its result on that item's entry, and
 * the item's destroyed signal completes the wait, so an awaited push ends when its page is
 * deleted. A page removed any other way completes with an empty QVariant.
 */
#include "widgets/navigator.h"

#include "platform/completion.h"

#include <QQuickItem>

Navigator::Navigator(QObject *parent) : QObject(parent) {}

Navigator::~Navigator() = default;

void Navigator::attach(QQuickItem *pageStack)
{
    // Drops every connection from a previous stack, so its depth changes no longer reach this
    // object.
    if (m_stack)
        disconnect(m_stack, nullptr, this, nullptr);
    m_stack = pageStack;
    if (m_stack)
        connect(m_stack, SIGNAL(depthChanged()), this, SIGNAL(depthChanged()));
    // Emitted even when the stack is unchanged, so bindings read depth again after any attach.
    Q_EMIT depthChanged();
}

void Navigator::registerPage(const QString &name, const QUrl &source)
{
    m_pages.insert(name, source);
}

QQuickItem *Navigator::invokeStack(const char *function, const QVariant &source, const QVariantMap &properties)
{
    if (!m_stack) {
        qWarning("[Nav] %s before the page stack exists", function);
        return nullptr;
    }
    QVariant item;
    // The arguments go as QVariant because the QML functions take untyped parameters; a missing or
    // non-item return gives nullptr.
    QMetaObject::invokeMethod(m_stack, function, Q_RETURN_ARG(QVariant, item), Q_ARG(QVariant, source),
                              Q_ARG(QVariant, properties));
    return qobject_cast<QQuickItem *>(item.value<QObject *>());
}

QCoro::Task<QVariant> Navigator::push(QString page, QVariantMap properties)
{
    // An unknown name yields an empty QUrl.
    const QUrl source = m_pages.value(page);
    if (source.isEmpty()) {
        qWarning("[Nav] no page named %s", qUtf8Printable(page));
        co_return QVariant();
    }
    QQuickItem *item = invokeStack("pushPage", source, properties);
    if (!item)
        co_return QVariant();
    auto done = std::make_shared<Completion<QVariant>>(this);
    // Keyed by the item pointer, and result starts invalid so a page that leaves without pop()
    // completes with an empty QVariant.
    m_waiting[item] = Waiting{done, {}};
    connect(item, &QObject::destroyed, this, &Navigator::onPageDestroyed);
    auto left = done->wait();
    co_return co_await left;
}

void Navigator::replaceAll(const QString &page, const QVariantMap &properties)
{
    const QUrl source = m_pages.value(page);
    if (source.isEmpty()) {
        qWarning("[Nav] no page named %s", qUtf8Printable(page));
        return;
    }
    invokeStack("replaceAllPages", source, properties);
}

void Navigator::pop(const QVariant &result)
{
    // A pop that would empty the stack is ignored, and so is its result.
    if (!m_stack || depth() <= 1)
        return;
    if (QQuickItem *top = currentPage()) {
        const auto it = m_waiting.find(top);
        if (it != m_waiting.end())
            it->second.result = result;
    }
    QMetaObject::invokeMethod(m_stack, "popPage");
}

int Navigator::depth() const
{
    return m_stack ? m_stack->property("depth").toInt() : 0;
}

QQuickItem *Navigator::currentPage() const
{
    return m_stack ? m_stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

void Navigator::onPageDestroyed(QObject *page)
{
    // The stack destroys the pages it made once they have left (after the pop transition).
    const auto it = m_waiting.find(page);
    if (it == m_waiting.end())
        return;
    // Taken out and erased before completing, so code resumed by complete() finds no stale entry.
    Waiting waiting = std::move(it->second);
    m_waiting.erase(it);
    waiting.done->complete(waiting.result);
}
