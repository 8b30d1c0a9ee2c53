/*
 * Wraps libsodium's Ed25519 detached signatures: it parses a hex public key, verifies base64
 * signature text, signs and generates key pairs. Every entry point except publicKeyFromHex first
 * calls ready(), which initialises libsodium once. On a size or format mismatch each returns an
 * empty or false result rather than throwing.
 */
#include "update/update_signature.h"

#include <sodium.h>

namespace updatesignature {

namespace {
bool ready()
{
    // A function-local static runs sodium_init once, even across threads. A return of 1, meaning
    // already initialised, still counts as ready.
    static const bool initialised = sodium_init() >= 0;
    return initialised;
}
} // namespace

QByteArray publicKeyFromHex(const QByteArray &hex)
{
    const QByteArray text = hex.trimmed();
    if (text.size() != publicKeyBytes * 2)
        return {};
    // Checked digit by digit because QByteArray::fromHex silently skips invalid characters and
    // would return a short key.
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
    }
    return QByteArray::fromHex(text);
}

bool verify(const QByteArray &data, const QByteArray &signatureText, const QByteArray &publicKey)
{
    static_assert(crypto_sign_BYTES == signatureBytes && crypto_sign_PUBLICKEYBYTES == publicKeyBytes);
    if (!ready() || publicKey.size() != publicKeyBytes)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(signatureText.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // Aborting on bad base64, together with the exact length check, turns truncated or malformed
    // text into a plain false.
    if (!decoded || decoded.decoded.size() != signatureBytes)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(decoded.decoded.constData()),
                                       reinterpret_cast<const unsigned char *>(data.constData()),
                                       static_cast<unsigned long long>(data.size()),
                                       reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

QByteArray sign(const QByteArray &data, const QByteArray &secretKey)
{
    static_assert(crypto_sign_SECRETKEYBYTES == secretKeyBytes);
    if (!ready() || secretKey.size() != secretKeyBytes)
        return {};
    QByteArray signature(signatureBytes, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char *>(data.constData()),
                         static_cast<unsigned long long>(data.size()),
                         reinterpret_cast<const unsigned char *>(secretKey.constData()));
    // 64 signature bytes become 88 base64 characters.
    return signature.toBase64();
}

KeyPair generateKeyPair()
{
    if (!ready())
        return {};
    KeyPair pair{QByteArray(publicKeyBytes, '\0'), QByteArray(secretKeyBytes, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
                        reinterpret_cast<unsigned char *>(pair.secretKey.data()));
    return pair;
}

} // namespace updatesignature
