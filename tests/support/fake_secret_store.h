#pragma once

#include "platform/completion.h"
#include "platform/secret_store.h"

#include <QMap>

#include <memory>

// An in-memory SecretStore for tests of code that keeps secrets (the account service, screens
// that use it). `available = false` makes every operation fail as a missing or locked credential
// service does.
class FakeSecretStore : public SecretStore
{
public:
    QMap<QString, QString> entries;
    bool available = true;
    int writes = 0;
    // When set, reads wait until it completes (a credential service that is slow to answer).
    std::shared_ptr<Completion<void>> readsHeld;

    QCoro::Task<ReadResult> readSecret(QString key) override
    {
        if (const std::shared_ptr<Completion<void>> held = readsHeld) {
            auto released = held->wait();
            co_await released;
        }
        if (!available)
            co_return ReadResult{Status::unavailable, {}, QStringLiteral("fake store switched off")};
        if (!entries.contains(key))
            co_return ReadResult{Status::notFound, {}, {}};
        co_return ReadResult{Status::ok, entries.value(key), {}};
    }

    QCoro::Task<WriteResult> writeSecret(QString key, QString value) override
    {
        if (!available)
            co_return WriteResult{Status::unavailable, QStringLiteral("fake store switched off")};
        ++writes;
        entries.insert(key, value);
        co_return WriteResult{Status::ok, {}};
    }

    QCoro::Task<WriteResult> removeSecret(QString key) override
    {
        if (!available)
            co_return WriteResult{Status::unavailable, QStringLiteral("fake store switched off")};
        entries.remove(key);
        co_return WriteResult{Status::ok, {}};
    }
};
