#pragma once

#include <QString>
#include <QStringList>

// Unpacking an update archive into its staging folder, by the ending of the archive's name.
namespace updatearchive {

enum class Format { unknown, tarGzip, tarBzip2, tarXz, tar, zip };

// "tar.gz"/"tgz", "tar.bz2"/"tbz", "tar.xz"/"txz", "tar", "zip" (letter case ignored).
Format formatForName(const QString &archiveName);

// Where an entry named `entryPath` lands under `stagingDir` (an absolute, clean path), or "" when
// it would land outside: absolute paths, drive letters, any ".." step, and "\" counted as a
// separator as Windows counts it.
QString resolveInside(const QString &stagingDir, const QString &entryPath);

// Whether a symbolic link at `linkPath` (resolved, inside staging) pointing at `target` stays
// inside `stagingDir`.
bool linkStaysInside(const QString &stagingDir, const QString &linkPath, const QString &target);

struct Outcome {
    // Entries written, and entries skipped because they would have escaped the staging folder
    // (or are of a kind an update never holds: devices, fifos).
    QStringList written;
    QStringList skipped;
};

// Unpacks `archivePath` into the existing folder `stagingDir`. Throws UpdateError when the
// ending is not known or the archive cannot be read.
Outcome unpack(const QString &archivePath, const QString &stagingDir);

} // namespace updatearchive
