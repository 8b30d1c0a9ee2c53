#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Writes crafted archives for the unpacking tests: any entry name, links included.
namespace archivemaker {

struct Entry {
    enum class Kind { file, directory, symlink, hardlink };
    Kind kind = Kind::file;
    QString name;
    QByteArray content;  // files
    QString linkTarget;  // symlinks and hardlinks
    int mode = 0644;

    static Entry file(QString name, QByteArray content, int mode = 0644) { return {Kind::file, name, content, {}, mode}; }
    static Entry directory(QString name) { return {Kind::directory, name, {}, {}, 0755}; }
    static Entry symlink(QString name, QString target) { return {Kind::symlink, name, {}, target, 0777}; }
    static Entry hardlink(QString name, QString target) { return {Kind::hardlink, name, {}, target, 0644}; }
};

enum class Format { tarGzip, tarBzip2, tarXz, tar, zip };

// Empty on success, else the reason.
QString write(const QString &path, Format format, const QList<Entry> &entries);

} // namespace archivemaker
