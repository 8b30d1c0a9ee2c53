// The publisher's side of the signed self-update.
//
//   sign-update keygen <secret-key-file>      writes a new secret key (hex, mode 0600) and prints
//                                             the public key (hex) for QUILLO_UPDATE_PUBLIC_KEY
//   sign-update sign <secret-key-file> <archive>
//                                             writes <archive>.sig: the base64 Ed25519 signature
//   sign-update verify <public-key-hex> <archive>
//                                             exits 0 when <archive>.sig is a valid signature
#include "update/update_signature.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int fail(const char *message)
{
    std::fprintf(stderr, "sign-update: %s\n", message);
    return 1;
}

bool readAll(const QString &path, QByteArray &out)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    out = file.readAll();
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Drops the program name, so only the subcommand and its operands remain.
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == QLatin1String("keygen")) {
        const auto pair = updatesignature::generateKeyPair();
        QFile file(args[1]);
        // Refusing an existing file keeps an old secret key from being lost.
        if (file.exists())
            return fail("the secret key file exists already; not overwriting it");
        if (!file.open(QIODevice::WriteOnly))
            return fail("cannot write the secret key file");
        // The permissions are set before the key is written, so the key goes into a file only its
        // owner can read or write.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(pair.secretKey.toHex() + '\n');
        // Only the public key goes to stdout; the secret key stays in the file.
        std::printf("%s\n", pair.publicKey.toHex().constData());
        return 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("sign")) {
        QByteArray keyText, archive;
        if (!readAll(args[1], keyText))
            return fail("cannot read the secret key file");
        if (!readAll(args[2], archive))
            return fail("cannot read the archive");
        // Trimming removes the newline that keygen wrote before the hex is decoded.
        const QByteArray secretKey = QByteArray::fromHex(keyText.trimmed());
        const QByteArray signature = updatesignature::sign(archive, secretKey);
        // sign returns an empty array when the decoded bytes are not a usable secret key.
        if (signature.isEmpty())
            return fail("the secret key file holds no Ed25519 secret key");
        QFile out(args[2] + QStringLiteral(".sig"));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(signature + '\n') < 0)
            return fail("cannot write the signature");
        return 0;
    }
    if (args.size() == 3 && args[0] == QLatin1String("verify")) {
        QByteArray archive, signature;
        // The signature is always read from the archive path with .sig appended.
        if (!readAll(args[2], archive) || !readAll(args[2] + QStringLiteral(".sig"), signature))
            return fail("cannot read the archive or its .sig");
        const bool valid = updatesignature::verify(archive, signature, updatesignature::publicKeyFromHex(args[1].toLatin1()));
        std::printf("%s\n", valid ? "valid" : "INVALID");
        // Exit codes: 0 for a valid signature, 1 for any failure, 2 for wrong usage.
        return valid ? 0 : 1;
    }
    std::fprintf(stderr, "usage: sign-update keygen <secret-key-file>\n"
                         "       sign-update sign <secret-key-file> <archive>\n"
                         "       sign-update verify <public-key-hex> <archive>\n");
    return 2;
}
