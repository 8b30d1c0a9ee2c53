#pragma once

#include <QByteArray>

// Ed25519 detached signatures of update archives (libsodium). The publisher signs the archive's
// bytes with its secret key (tools: sign-update); the signature travels beside the archive as
// base64 text in "<archive URL>.sig"; the application holds the 32-byte public key.
namespace updatesignature {

constexpr int publicKeyBytes = 32;
constexpr int secretKeyBytes = 64;
constexpr int signatureBytes = 64;

// A public key given as 64 hexadecimal digits; empty when the text is not one.
QByteArray publicKeyFromHex(const QByteArray &hex);

// True when `signatureText` (base64 of 64 bytes, surrounding white space allowed) is a valid
// signature of `data` by the holder of `publicKey`. Anything malformed is simply not valid.
bool verify(const QByteArray &data, const QByteArray &signatureText, const QByteArray &publicKey);

// The base64 signature text of `data` by `secretKey` (64 bytes, libsodium's layout).
QByteArray sign(const QByteArray &data, const QByteArray &secretKey);

struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};
KeyPair generateKeyPair();

} // namespace updatesignature
