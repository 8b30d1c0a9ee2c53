/*
 * Keeps secrets in the platform credential store through QtKeychain under one service name. Long
 * values are split into a head entry plus numbered parts, laid out by secret_entry_layout.h.
 * readEntry, writeEntry and removeEntry each run one job through runJob, with a timeout, and map
 * its error to a Status. readSecret, writeSecret and removeSecret combine those calls. Each takes
 * an AliveGuard before its first wait and checks it after every co_await, so once the store is
 * destroyed it returns a "destroyed" failure without touching members.
 */
#include "platform/keychain_secret_store.h"

#include "platform/secret_entry_layout.h"

#include <QCoroSignal>
#include <QPointer>

#include <qt6keychain/keychain.h>

#include <chrono>

namespace {

// A credential service that never answers (a hung D-Bus peer) must not hang the caller: after
// this long the store counts as unavailable.
constexpr std::chrono::milliseconds kJobTimeout{10000};

// Runs one QtKeychain job to its end. The job is deleted by us (autoDelete off) so that its result
// can still be read after the coroutine resumes; a job that times out deletes itself when it ends.
QCoro::Task<bool> runJob(QKeychain::Job *job)
{
    // With auto-delete off, the job outlives its finished signal, so the callers can still read
    // error() and textData() after the await; each caller then deleteLater()s it.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Checked after the timeout because the job may have been deleted while the coroutine waited.
    QPointer<QKeychain::Job> guard(job);
    job->start();
    // With a timeout, qCoro yields an empty optional if finished did not arrive within
    // kJobTimeout.
    const auto finished = co_await qCoro(job, &QKeychain::Job::finished, kJobTimeout);
    if (!finished.has_value()) {
        // Still running: let it release itself whenever it ends.
        if (guard)
            QObject::connect(guard.data(), &QKeychain::Job::finished, guard.data(), &QObject::deleteLater);
        co_return false;
    }
    co_return true;
}

// The failure of an operation whose store was destroyed while it waited.
QString storeGone()
{
    return QStringLiteral("the secret store was destroyed");
}

QString describe(QKeychain::Job *job)
{
    return QStringLiteral("keychain error %1: %2").arg(int(job->error())).arg(job->errorString());
}

} // namespace

using secretlayout::partCountOf;
using secretlayout::partKey;
using secretlayout::splitIntoEntries;

// The chunk size is at least 16 bytes: 0 or 5 become 16.
KeychainSecretStore::KeychainSecretStore(QString service, int maxChunkBytes)
    : m_service(std::move(service))
    , m_maxChunkBytes(qMax(16, maxChunkBytes))
{
}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::readEntry(QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(key);
    // On a timeout the job is not deleted here; runJob has arranged for it to release itself when
    // it ends.
    if (!co_await runJob(job))
        co_return ReadResult{Status::unavailable, {}, QStringLiteral("keychain did not answer")};
    ReadResult result;
    // Keeping notFound apart from unavailable lets readSecret and writeSecret treat an absent
    // secret as a normal case.
    if (job->error() == QKeychain::NoError)
        result = ReadResult{Status::ok, job->textData(), {}};
    else if (job->error() == QKeychain::EntryNotFound)
        result = ReadResult{Status::notFound, {}, {}};
    else
        result = ReadResult{Status::unavailable, {}, describe(job)};
    job->deleteLater();
    co_return result;
}

QCoro::Task<SecretStore::WriteResult> KeychainSecretStore::writeEntry(QString key, QString value)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(key);
    job->setTextData(value);
    if (!co_await runJob(job))
        co_return WriteResult{Status::unavailable, QStringLiteral("keychain did not answer")};
    WriteResult result = job->error() == QKeychain::NoError ? WriteResult{Status::ok, {}}
                                                            : WriteResult{Status::unavailable, describe(job)};
    job->deleteLater();
    co_return result;
}

QCoro::Task<SecretStore::WriteResult> KeychainSecretStore::removeEntry(QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service);
    job->setKey(key);
    if (!co_await runJob(job))
        co_return WriteResult{Status::unavailable, QStringLiteral("keychain did not answer")};
    // Removing an entry that is already absent counts as success, so removing parts twice does no
    // harm.
    WriteResult result = (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
        ? WriteResult{Status::ok, {}}
        : WriteResult{Status::unavailable, describe(job)};
    job->deleteLater();
    co_return result;
}

QCoro::Task<SecretStore::ReadResult> KeychainSecretStore::readSecret(QString key)
{
    const AliveGuard alive = m_lifetime.guard();
    ReadResult head = co_await readEntry(key);
    if (!alive)
        co_return ReadResult{Status::unavailable, {}, storeGone()};
    if (head.status != Status::ok)
        co_return head;
    // As used here: 0 means the head holds the whole value, a negative count means the head is
    // unreadable as a split marker, and a positive count is the number of parts.
    const int parts = partCountOf(head.value);
    if (parts == 0)
        co_return head;
    if (parts < 0)
        co_return ReadResult{Status::unavailable, {}, QStringLiteral("malformed split entry")};
    QString value;
    // Parts 1..parts are joined in order. A missing or failing part fails the whole read as
    // unavailable; a partial value is never returned.
    for (int i = 1; i <= parts; ++i) {
        const ReadResult part = co_await readEntry(partKey(key, i));
        if (!alive)
            co_return ReadResult{Status::unavailable, {}, storeGone()};
        if (part.status != Status::ok)
            co_return ReadResult{Status::unavailable, {},
                                 QStringLiteral("part %1 of %2 missing: %3").arg(i).arg(parts).arg(part.error)};
        value += part.value;
    }
    co_return ReadResult{Status::ok, value, {}};
}

QCoro::Task<SecretStore::WriteResult> KeychainSecretStore::writeSecret(QString key, QString value)
{
    const AliveGuard alive = m_lifetime.guard();
    // The old head tells how many parts the previous value had. An unavailable store stops here
    // before anything is written; notFound counts as zero old parts.
    const ReadResult old = co_await readEntry(key);
    if (!alive)
        co_return WriteResult{Status::unavailable, storeGone()};
    if (old.status == Status::unavailable)
        co_return WriteResult{Status::unavailable, old.error};
    // A malformed old head is clamped to zero parts by qMax.
    const int oldParts = old.status == Status::ok ? qMax(0, partCountOf(old.value)) : 0;

    // Parts first, the head last: a reader never finds a head that announces parts not yet written.
    const QStringList entries = splitIntoEntries(value, m_maxChunkBytes);
    // Example: 3 entries write parts 1 and 2, then the head.
    for (int i = 1; i < entries.size(); ++i) {
        const WriteResult r = co_await writeEntry(partKey(key, i), entries.at(i));
        if (!alive)
            co_return WriteResult{Status::unavailable, storeGone()};
        if (r.status != Status::ok)
            co_return r;
    }
    const WriteResult head = co_await writeEntry(key, entries.first());
    if (!alive)
        co_return WriteResult{Status::unavailable, storeGone()};
    if (head.status != Status::ok)
        co_return head;
    // Removes parts left over from a longer old value. Example: 4 old parts and 3 new entries
    // remove parts 3 and 4. Failures are ignored, since the new head already names only the new
    // parts.
    for (int i = int(entries.size()); i <= oldParts; ++i) {
        co_await removeEntry(partKey(key, i));
        if (!alive)
            co_return WriteResult{Status::unavailable, storeGone()};
    }
    co_return head;
}

QCoro::Task<SecretStore::WriteResult> KeychainSecretStore::removeSecret(QString key)
{
    const AliveGuard alive = m_lifetime.guard();
    const ReadResult old = co_await readEntry(key);
    if (!alive)
        co_return WriteResult{Status::unavailable, storeGone()};
    if (old.status == Status::unavailable)
        co_return WriteResult{Status::unavailable, old.error};
    if (old.status == Status::notFound)
        co_return WriteResult{Status::ok, {}};
    // The head goes first, so the parts removed after it are no longer named by any head. A part
    // whose removal fails is left behind with no head naming it.
    const WriteResult head = co_await removeEntry(key);
    if (!alive)
        co_return WriteResult{Status::unavailable, storeGone()};
    if (head.status != Status::ok)
        co_return head;
    const int parts = qMax(0, partCountOf(old.value));
    for (int i = 1; i <= parts; ++i) {
        co_await removeEntry(partKey(key, i));
        if (!alive)
            co_return WriteResult{Status::unavailable, storeGone()};
    }
    co_return head;
}
