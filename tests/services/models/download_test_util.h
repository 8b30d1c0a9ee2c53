/*
 * Shared helpers for the download tests: seeded random payloads, helpers that write and read
 * files, a manifest builder in the backend's JSON shape, and a reset of the model store run before
 * each case.
 */
#pragma once

#include "services/models/model_download_service.h"
#include "task_runner.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <optional>

namespace dltest {

// Tests here call run(task) unqualified.
using testrun::run;

inline QByteArray randomBytes(qsizetype n, quint32 seed)
{
    QByteArray data(n, Qt::Uninitialized);
    // A seeded generator gives the same bytes for the same seed, so a case can rebuild the exact
    // content it expects.
    QRandomGenerator gen(seed);
    for (qsizetype i = 0; i < n; ++i)
        data[i] = char(gen.bounded(256));
    return data;
}

inline void writeFile(const QString &path, const QByteArray &data)
{
    // Creates any missing parent folders first, so a case can place a file deep inside the store.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A missing file reads as an empty array, so a comparison against the expected content simply
    // fails.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

inline QByteArray asrManifest(const QList<std::pair<QString, qint64>> &files)
{
    // For {("a", 3)} this yields {"files":[{"name":"a","size":3}]}; a comma goes before every
    // entry but the first.
    QByteArray body = "{\"files\":[";
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (i)
            body += ',';
        body += "{\"name\":\"" + files[i].first.toUtf8() + "\",\"size\":" + QByteArray::number(files[i].second) + "}";
    }
    return body + "]}";
}

// Empties the model store between cases.
inline void clearStore()
{
    QDir(ModelStore().modelDir()).removeRecursively();
}

} // namespace dltest
