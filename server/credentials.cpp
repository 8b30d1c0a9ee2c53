/*
 * Wraps libsodium for Argon2id password hashing, password checks and random session tokens, and
 * uses Qt's SHA-256 for the form of a token that is stored. Each libsodium entry point first calls
 * ensureSodium, which runs sodium_init once per process and throws when it failed.
 */
#include "credentials.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <sodium.h>

#include <stdexcept>

namespace credentials {

namespace {
void ensureSodium()
{
    // The static is initialised once, so a failed initialisation is not retried and every later
    // call throws.
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}
} // namespace

HashCost HashCost::interactive()
{
    return HashCost{crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

QString hashPassword(const QString &password, HashCost cost)
{
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    // libsodium writes a NUL-terminated encoded string into this buffer, and fromLatin1 reads up
    // to that NUL.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), utf8.size(), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return QString::fromLatin1(out);
}

bool verifyPassword(const QString &password, const QString &encodedHash)
{
    ensureSodium();
    const QByteArray utf8 = password.toUtf8();
    const QByteArray stored = encodedHash.toLatin1();
    // Input this long cannot have come from hashPassword, so it fails without reaching libsodium.
    if (stored.size() >= crypto_pwhash_STRBYTES)
        return false;
    return crypto_pwhash_str_verify(stored.constData(), utf8.constData(), utf8.size()) == 0;
}

QString newToken()
{
    ensureSodium();
    QByteArray bytes(32, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    // 32 bytes encode as 43 base64url characters once the padding is dropped.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString tokenHash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace credentials
