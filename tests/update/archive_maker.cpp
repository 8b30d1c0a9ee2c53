/*
 * Builds an archive file with libarchive from a list of Entry values. The format picks an optional
 * compression filter and a pax-restricted tar or zip writer. Each entry then gets a header and,
 * for non-empty files, its bytes. Writing stops at the first header libarchive rejects, and that
 * error text is returned. An empty string means every entry was written.
 */
#include "archive_maker.h"

#include <QFile>

#include <archive.h>
#include <archive_entry.h>

namespace archivemaker {

QString write(const QString &path, Format format, const QList<Entry> &entries)
{
    archive *out = archive_write_new();
    switch (format) {
    case Format::tarGzip: archive_write_add_filter_gzip(out); archive_write_set_format_pax_restricted(out); break;
    case Format::tarBzip2: archive_write_add_filter_bzip2(out); archive_write_set_format_pax_restricted(out); break;
    case Format::tarXz: archive_write_add_filter_xz(out); archive_write_set_format_pax_restricted(out); break;
    case Format::tar: archive_write_set_format_pax_restricted(out); break;
    case Format::zip: archive_write_set_format_zip(out); break;
    }
    const QByteArray nativePath = QFile::encodeName(path);
    // If opening fails, the writer is freed and libarchive's reason is returned before any entry
    // is attempted.
    if (archive_write_open_filename(out, nativePath.constData()) != ARCHIVE_OK) {
        const QString why = QString::fromUtf8(archive_error_string(out));
        archive_write_free(out);
        return why;
    }
    QString failure;
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        const QByteArray name = e.name.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_perm(entry, e.mode);
        const QByteArray target = e.linkTarget.toUtf8();
        switch (e.kind) {
        case Entry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            break;
        case Entry::Kind::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Entry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, target.constData());
            break;
        // A hard link is written with a regular-file type, a hardlink target and size zero, so no
        // data block follows its header.
        case Entry::Kind::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, target.constData());
            archive_entry_set_size(entry, 0);
            break;
        }
        // Only results worse than ARCHIVE_WARN count as failure; after a warning the entry's data
        // is still written.
        if (archive_write_header(out, entry) < ARCHIVE_WARN)
            failure = QString::fromUtf8(archive_error_string(out));
        else if (e.kind == Entry::Kind::file && !e.content.isEmpty())
            archive_write_data(out, e.content.constData(), e.content.size());
        archive_entry_free(entry);
        if (!failure.isEmpty())
            break;
    }
    // Closing flushes the compression filter and the archive trailer, so the file on disk is
    // complete only after this call, even when the loop broke early.
    archive_write_close(out);
    archive_write_free(out);
    return failure;
}

} // namespace archivemaker
