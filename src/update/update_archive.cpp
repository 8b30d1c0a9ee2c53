/*
 * Picks an archive format from the file name's ending, then streams each entry from a libarchive
 * reader into a disk writer aimed at the staging folder. Before an entry is written, resolveInside
 * and linkStaysInside decide where it lands. Entries whose path, symlink target or hard-link
 * target would leave the folder are skipped and listed in the Outcome, as are entries of any other
 * kind. Read or write errors below libarchive's warning level abort the unpack with an
 * UpdateError, and the deleters free the reader and writer on every exit.
 */
#include "update/update_archive.h"

#include "update/update_installer.h"

#include <QDir>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace updatearchive {

Format formatForName(const QString &archiveName)
{
    const QString name = archiveName.toLower();
    if (name.endsWith(QLatin1String(".tar.gz")) || name.endsWith(QLatin1String(".tgz")))
        return Format::tarGzip;
    if (name.endsWith(QLatin1String(".tar.bz2")) || name.endsWith(QLatin1String(".tbz")))
        return Format::tarBzip2;
    if (name.endsWith(QLatin1String(".tar.xz")) || name.endsWith(QLatin1String(".txz")))
        return Format::tarXz;
    if (name.endsWith(QLatin1String(".tar")))
        return Format::tar;
    if (name.endsWith(QLatin1String(".zip")))
        return Format::zip;
    return Format::unknown;
}

QString resolveInside(const QString &stagingDir, const QString &entryPath)
{
    QString path = entryPath;
    // Backslashes become slashes first, so "..\x" and "C:\x" meet the same checks as their
    // forward-slash forms.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')))
        return {};
    if (path.size() >= 2 && path.at(1) == QLatin1Char(':'))
        return {}; // a drive letter (C:foo, C:/foo)
    // Any ".." step refuses the entry outright, even "a/../b", which would clean to a path still
    // inside.
    const QStringList steps = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &step : steps) {
        if (step == QLatin1String(".."))
            return {};
    }
    // stagingDir must already be clean. With a trailing slash, "/s/" + "/" + "a" cleans to "/s/a",
    // which fails the prefix test against "/s//", so every entry would be refused.
    const QString resolved = QDir::cleanPath(stagingDir + QLatin1Char('/') + path);
    // An entry that cleans to the folder itself, such as "./", is refused. The trailing "/" in the
    // prefix keeps "/s-other" from passing as inside "/s".
    if (resolved == stagingDir || !resolved.startsWith(stagingDir + QLatin1Char('/')))
        return {};
    return resolved;
}

bool linkStaysInside(const QString &stagingDir, const QString &linkPath, const QString &target)
{
    QString text = target;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The target is read relative to the link's own folder, so only absolute paths and drive
    // letters are refused outright. ".." steps pass as long as the result stays inside.
    if (text.isEmpty() || text.startsWith(QLatin1Char('/')) || (text.size() >= 2 && text.at(1) == QLatin1Char(':')))
        return false;
    // Example: a link at /s/bin/app pointing to "../lib/app" resolves to /s/lib/app and is kept,
    // while "../../etc/x" resolves to /etc/x and is refused. Unlike resolveInside, the folder
    // itself counts as inside.
    const QString resolved = QDir::cleanPath(QFileInfo(linkPath).path() + QLatin1Char('/') + text);
    return resolved == stagingDir || resolved.startsWith(stagingDir + QLatin1Char('/'));
}

namespace {

struct ReaderDeleter {
    void operator()(archive *a) const { archive_read_free(a); }
};
struct WriterDeleter {
    void operator()(archive *a) const { archive_write_free(a); }
};

QString entryName(archive_entry *entry)
{
    // Prefers the UTF-8 form of the path and falls back to the raw bytes in the local 8-bit
    // encoding. An entry with neither yields an empty name, which resolveInside refuses.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    const char *raw = archive_entry_pathname(entry);
    return raw ? QString::fromLocal8Bit(raw) : QString();
}

} // namespace

Outcome unpack(const QString &archivePath, const QString &stagingDir)
{
    const Format format = formatForName(archivePath);
    if (format == Format::unknown)
        throw UpdateError(QStringLiteral("无法识别的更新包格式：%1").arg(QFileInfo(archivePath).fileName()));

    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    // Only the filter and format named by the ending are enabled, so the ending has to match the
    // content.
    switch (format) {
    case Format::tarGzip: archive_read_support_filter_gzip(reader.get()); break;
    case Format::tarBzip2: archive_read_support_filter_bzip2(reader.get()); break;
    case Format::tarXz: archive_read_support_filter_xz(reader.get()); break;
    default: break;
    }
    if (format == Format::zip)
        archive_read_support_format_zip(reader.get());
    else
        archive_read_support_format_tar(reader.get());

    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    // Permissions without set-id bits, no owners; libarchive itself refuses to write through a
    // symbolic link and any path with "..", on top of our own check of every resolved path.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM
                                                     | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                                     | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    const QByteArray nativeArchive = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), nativeArchive.constData(), 64 * 1024) != ARCHIVE_OK)
        throw UpdateError(QStringLiteral("无法打开更新包：%1").arg(QString::fromUtf8(archive_error_string(reader.get()))));

    // Cleaned once here because resolveInside and linkStaysInside compare prefixes against it as
    // text.
    const QString staging = QDir::cleanPath(stagingDir);
    Outcome outcome;
    archive_entry *entry = nullptr;
    for (;;) {
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        // Codes below ARCHIVE_WARN (ARCHIVE_FAILED, ARCHIVE_FATAL) end the unpack, while a warning
        // lets the entry proceed.
        if (next < ARCHIVE_WARN)
            throw UpdateError(QStringLiteral("更新包已损坏：%1").arg(QString::fromUtf8(archive_error_string(reader.get()))));
        const QString name = entryName(entry);
        if (QDir::cleanPath(name) == QLatin1String(".")) {
            archive_read_data_skip(reader.get()); // the archive's own root ("./")
            continue;
        }
        const QString target = resolveInside(staging, name);
        const mode_t type = archive_entry_filetype(entry);
        const bool isHardlink = archive_entry_hardlink(entry) != nullptr; // its type may read as 0
        // Only regular files, folders, symbolic links and hard links can pass; devices, fifos and
        // sockets are refused like escaping paths.
        bool allowed = !target.isEmpty() && (isHardlink || type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK);
        if (allowed && type == AE_IFLNK) {
            const char *linkTarget = archive_entry_symlink_utf8(entry);
            // A symbolic link with no UTF-8 target is refused. Otherwise its target is checked
            // from the link's resolved location.
            allowed = linkTarget && linkStaysInside(staging, target, QString::fromUtf8(linkTarget));
        }
        QString hardlinkTarget;
        if (allowed && isHardlink) {
            const char *raw = archive_entry_hardlink_utf8(entry);
            // A hard link's target is resolved like an entry name, so it must itself lie inside
            // the staging folder.
            hardlinkTarget = raw ? resolveInside(staging, QString::fromUtf8(raw)) : QString();
            allowed = !hardlinkTarget.isEmpty();
        }
        if (!allowed) {
            qWarning("[Update] skipped archive entry %s: it would land outside the staging folder",
                     qUtf8Printable(name));
            outcome.skipped.append(name);
            archive_read_data_skip(reader.get());
            continue;
        }
        // Written at the resolved absolute path, never relative to the working directory.
        const QByteArray nativeTarget = QFile::encodeName(target);
        archive_entry_set_pathname(entry, nativeTarget.constData());
        if (!hardlinkTarget.isEmpty()) {
            const QByteArray nativeLink = QFile::encodeName(hardlinkTarget);
            // The hard link's target is rewritten to its absolute staged path, matching the
            // rewritten pathnames.
            archive_entry_set_hardlink(entry, nativeLink.constData());
        }
        // Masking with 0777 drops the set-id and sticky bits: 04755 becomes 0755.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
            throw UpdateError(QStringLiteral("无法解压 %1：%2").arg(name, QString::fromUtf8(archive_error_string(writer.get()))));
        // Data is copied only for non-empty regular files. A hard link shares its target's
        // content, and folders and links carry none.
        if (archive_entry_size(entry) > 0 && type == AE_IFREG && !isHardlink) {
            const void *block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            for (;;) {
                const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
                if (read == ARCHIVE_EOF)
                    break;
                if (read < ARCHIVE_WARN)
                    throw UpdateError(QStringLiteral("更新包已损坏：%1").arg(QString::fromUtf8(archive_error_string(reader.get()))));
                if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
                    throw UpdateError(QStringLiteral("无法解压 %1：%2").arg(name, QString::fromUtf8(archive_error_string(writer.get()))));
            }
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
            throw UpdateError(QStringLiteral("无法解压 %1：%2").arg(name, QString::fromUtf8(archive_error_string(writer.get()))));
        // Recorded under the archive's own name, not the absolute path that was written.
        outcome.written.append(name);
    }
    archive_write_close(writer.get());
    return outcome;
}

} // namespace updatearchive
