/*
 * Keeps failure timestamps per login name and per address. Entries older than the window are
 * pruned whenever a key is checked, and a key left with no entries is removed from its table.
 * retryAfter takes the longer of the two waits.
 */
#include "login_limiter.h"

#include <algorithm>

qint64 LoginLimiter::waitFor(QHash<QString, QList<qint64>> &table, const QString &key, int limit, qint64 now)
{
    auto it = table.find(key);
    if (it == table.end())
        return 0;
    QList<qint64> &times = *it;
    // A failure at t expires once t + windowMs <= now.
    times.erase(std::remove_if(times.begin(), times.end(), [&](qint64 t) { return t + m_limits.windowMs <= now; }),
                times.end());
    if (times.isEmpty()) {
        table.erase(it);
        return 0;
    }
    // Example: with limit 5, a 900000 ms window and failures at 0, 10, 20, 30 and 40, a check at
    // 100 returns 0 + 900000 - 100 = 899900.
    if (times.size() < limit)
        return 0;
    // The window frees a place when the oldest of the last `limit` failures leaves it.
    return times[times.size() - limit] + m_limits.windowMs - now;
}

qint64 LoginLimiter::retryAfter(const QString &user, const QString &address, qint64 now)
{
    return std::max(waitFor(m_byUser, user, m_limits.perUser, now),
                    waitFor(m_byAddress, address, m_limits.perAddress, now));
}

void LoginLimiter::recordFailure(const QString &user, const QString &address, qint64 now)
{
    m_byUser[user].append(now);
    m_byAddress[address].append(now);
}

void LoginLimiter::recordSuccess(const QString &user)
{
    // Only the name's failures are cleared; the address's count stays.
    m_byUser.remove(user);
}
