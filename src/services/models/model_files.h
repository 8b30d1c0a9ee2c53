#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// The values that describe the files of the two speech models: what the manifests say and what
// the store keeps. Plain data, no behaviour beyond the size rule.

// One file of the recognition model.
struct ModelFileSpec
{
    QString name;      // manifest key and file name on the backend
    QString localName; // file name in asrDir
    QString hubName;   // file name in the hub repository; empty: same as name

    QString hubFileName() const { return hubName.isEmpty() ? name : hubName; }
};

// One file of the synthesis manifest: a repository-relative path ("/" separators) and its size in
// bytes (-1 when the manifest gives none).
struct KokoroFile
{
    QString name;
    qint64 size = -1;
    QByteArray sha256; // lower-case hex; empty when the manifest gives none
    bool operator==(const KokoroFile &) const = default;
};

// The synthesis manifest: each file's URL is baseUrl + "/" + name. files is never empty.
struct KokoroManifest
{
    QString baseUrl;
    QList<KokoroFile> files;
};

// Expected sizes of the recognition files: file name -> bytes.
using ModelSizes = QMap<QString, qint64>;
// Expected SHA-256 digests (lower-case hex) of the recognition files, where the manifest gives them.
using ModelHashes = QMap<QString, QByteArray>;

// The recognition manifest: sizes, and digests where known.
struct AsrManifest
{
    ModelSizes sizes;
    ModelHashes sha256;
};

// A size of 0 or less is unknown everywhere; as an amount of bytes it counts 0.
inline qint64 knownSizeOr0(qint64 size)
{
    return size > 0 ? size : 0;
}
