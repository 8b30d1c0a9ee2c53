#pragma once

#include <QString>

// Passwords and session tokens. Passwords are hashed with Argon2id (libsodium's encoded form,
// salt and cost inside it); tokens are 256 random bits, handed out once and kept only as their
// SHA-256 hash.
namespace credentials {

struct HashCost {
    unsigned long long opsLimit;
    size_t memLimit;
    // libsodium's "interactive" cost (64 MiB, 2 passes).
    static HashCost interactive();
};

// Throws std::runtime_error when libsodium cannot be set up or runs out of memory.
QString hashPassword(const QString &password, HashCost cost);
bool verifyPassword(const QString &password, const QString &encodedHash);
// 32 random bytes as base64url without padding (43 characters).
QString newToken();
// SHA-256 of the token text, in hex: what the store keeps.
QString tokenHash(const QString &token);

} // namespace credentials
