#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>

// Tells whether a backend answers HTTP at all, for the login screen's connection card.
class ConnectionService
{
public:
    static ConnectionService &instance();

    explicit ConnectionService(std::chrono::milliseconds limit = std::chrono::milliseconds{8000});

    // GET <text-rule base>/api/banks without any header. Any HTTP answer, whatever its status,
    // is true; a time-out or a transport error is false. Never throws.
    QCoro::Task<bool> probe(QString wsUrl) const;

private:
    std::chrono::milliseconds m_limit;
};
