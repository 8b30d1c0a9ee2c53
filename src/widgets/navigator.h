#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>

template<typename T>
class Completion;
#include <QQuickItem>

// The one navigation stack of the window. Screens name the page they open ("settings",
// "questionBanks"…); the app registers which QML file each name stands for, so no screen imports
// another. Backed by a PageStack (a StackView) in the root QML.
class Navigator : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The app makes the navigator")
    // Number of pages on the stack.
    Q_PROPERTY(int depth READ depth NOTIFY depthChanged)

public:
    explicit Navigator(QObject *parent = nullptr);
    ~Navigator() override;

    // The PageStack item of the root QML; set once it exists.
    Q_INVOKABLE void attach(QQuickItem *pageStack);
    void registerPage(const QString &name, const QUrl &source);
    bool hasPage(const QString &name) const { return m_pages.contains(name); }

    // Pushes a page and completes when that page has left the stack: with the result given to
    // pop(), or an invalid QVariant when it went another way (replaceAll, the stack destroyed).
    QCoro::Task<QVariant> push(QString page, QVariantMap properties = {});
    // Replaces every page with one; waiting pushes complete.
    Q_INVOKABLE void replaceAll(const QString &page, const QVariantMap &properties = {});
    // Removes the top page (never the last one).
    Q_INVOKABLE void pop(const QVariant &result = {});

    int depth() const;
    QQuickItem *currentPage() const;

Q_SIGNALS:
    void depthChanged();

private:
    QQuickItem *invokeStack(const char *function, const QVariant &source, const QVariantMap &properties);
    void trackPage(QQuickItem *page);
    void onPageDestroyed(QObject *page);

    QPointer<QQuickItem> m_stack;
    QHash<QString, QUrl> m_pages;
    // Pages whose push is awaited, with the result pop() left for them.
    struct Waiting
    {
        std::shared_ptr<Completion<QVariant>> done;
        QVariant result;
    };
    std::map<QObject *, Waiting> m_waiting;
};
