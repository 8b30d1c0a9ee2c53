#pragma once

#include "platform/lifetime.h"
#include "platform/secret_store.h"

#include <QString>

// SecretStore over QtKeychain: the Windows Credential Manager, the macOS keychain, the Secret
// Service (libsecret / gnome-keyring / KWallet) on Linux. The plain-text fallback of QtKeychain
// is switched off: without a working credential store nothing is stored.
//
// The Windows Credential Manager refuses secrets longer than 2560 bytes. A value whose UTF-8 form
// is longer than maxChunkBytes is therefore split (secret_entry_layout.h). The same layout is used
// on every platform so that it is exercised by the tests on Linux.
class KeychainSecretStore : public SecretStore
{
public:
    static constexpr int defaultMaxChunkBytes = 2000;

    explicit KeychainSecretStore(QString service = QStringLiteral("Quillo"),
                                 int maxChunkBytes = defaultMaxChunkBytes);

    QCoro::Task<ReadResult> readSecret(QString key) override;
    QCoro::Task<WriteResult> writeSecret(QString key, QString value) override;
    QCoro::Task<WriteResult> removeSecret(QString key) override;

private:
    QCoro::Task<ReadResult> readEntry(QString key);
    QCoro::Task<WriteResult> writeEntry(QString key, QString value);
    QCoro::Task<WriteResult> removeEntry(QString key);

    QString m_service;
    int m_maxChunkBytes;
    Lifetime m_lifetime;
};
