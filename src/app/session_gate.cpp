#include "app/session_gate.h"

#include "services/auth_service.h"

SessionGate::SessionGate(QObject *parent) : SessionGate(AuthService::instance(), parent) {}

SessionGate::SessionGate(AuthService &auth, QObject *parent)
    : QObject(parent)
    , m_auth(&auth)
{
}

SessionGate::~SessionGate()
{
    m_lifetime.end();
}

void SessionGate::setNavigator(Navigator *navigator)
{
    m_navigator = navigator;
    Q_EMIT navigatorChanged();
}

void SessionGate::setWsUrl(const QString &url)
{
    if (m_wsUrl == url)
        return;
    m_wsUrl = url;
    Q_EMIT wsUrlChanged();
}

void SessionGate::start()
{
    decide();
}

void SessionGate::dispose()
{
    m_lifetime.end();
}

QCoro::Task<void> SessionGate::decide()
{
    if (m_started)
        co_return;
    m_started = true;
    const AliveGuard alive = m_lifetime.guard();
    auto restoring = m_auth->restoreSession();
    co_await restoring;
    if (!alive)
        co_return;
    m_loggedIn = m_auth->isLoggedIn() ? 1 : 0;
    Q_EMIT decided();
    // The page stack is not changed from inside the creation of its first page: a restore that
    // finished at once still opens the next screen from the event loop.
    QMetaObject::invokeMethod(this, &SessionGate::open, Qt::QueuedConnection);
}

void SessionGate::open()
{
    if (!m_navigator || m_lifetime.isEnded())
        return;
    QVariantMap properties;
    properties.insert(QStringLiteral("wsUrl"), m_wsUrl);
    m_navigator->replaceAll(m_loggedIn == 1 ? QStringLiteral("training") : QStringLiteral("login"), properties);
}
