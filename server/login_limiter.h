#pragma once

#include <QHash>
#include <QList>
#include <QString>

// Failed logins counted per login name and per client address within a sliding window. While
// either count is at its limit, logins for that name (or from that address) are refused without
// checking the password. A successful login clears the name's count.
class LoginLimiter
{
public:
    struct Limits {
        int perUser = 5;
        int perAddress = 20;
        qint64 windowMs = 15 * 60 * 1000;
    };

    LoginLimiter() = default;
    explicit LoginLimiter(Limits limits) : m_limits(limits) {}

    // Milliseconds until a login may be tried again; 0 when it may be tried now.
    qint64 retryAfter(const QString &user, const QString &address, qint64 now);
    void recordFailure(const QString &user, const QString &address, qint64 now);
    void recordSuccess(const QString &user);

private:
    qint64 waitFor(QHash<QString, QList<qint64>> &table, const QString &key, int limit, qint64 now);

    Limits m_limits;
    QHash<QString, QList<qint64>> m_byUser;
    QHash<QString, QList<qint64>> m_byAddress;
};
