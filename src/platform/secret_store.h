#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

// Per-user protected storage for secrets (the login token). The production implementation is
// the operating system's credential store; tests of screens use an in-memory fake.
//
// Every operation completes; none throws. "unavailable" means the store could not be used at all
// (no credential service, locked, denied): callers must then keep the secret in memory only and
// never fall back to a plain-text copy.
class SecretStore
{
public:
    enum class Status { ok, notFound, unavailable };

    struct ReadResult {
        Status status = Status::unavailable;
        QString value;     // only meaningful with Status::ok
        QString error;     // why it failed; never contains the secret
    };

    struct WriteResult {
        Status status = Status::unavailable; // ok, or unavailable
        QString error;
    };

    virtual ~SecretStore() = default;

    virtual QCoro::Task<ReadResult> readSecret(QString key) = 0;
    virtual QCoro::Task<WriteResult> writeSecret(QString key, QString value) = 0;
    // Removing a key that does not exist succeeds.
    virtual QCoro::Task<WriteResult> removeSecret(QString key) = 0;
};
