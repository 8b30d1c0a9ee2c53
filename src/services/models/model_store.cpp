/*
 * Lays out the model files under "sherpa_models" in the documents folder, one subdirectory per
 * model, creating directories on demand and throwing when that fails. A one-time migration moves
 * files from the old flat layout into those subdirectories. Readiness and pending-byte checks
 * compare files on disk with manifest sizes, treating 0 or less as unknown. Synthesis names from a
 * manifest must pass isKokoroWanted, which admits the listed single files and the tree below
 * kokoroTreeDir, and kokoroLocalPath then maps them to local names that stay inside the directory.
 */
#include "services/models/model_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <stdexcept>

namespace {

// Process-wide; set before the work starts, so a migration that throws midway is not run again
// until forgetMigration clears it.
bool s_migrationStarted = false;

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

// Moves one file of the old layout: only when it is there and the target is not. An error here
// only skips this file.
void moveIfNeeded(const QString &from, const QString &to)
{
    if (!exists(from) || exists(to))
        return;
    QDir().mkpath(QFileInfo(to).absolutePath());
    // The rename result is not checked: on failure the file stays where it was and the next run
    // tries again.
    QFile::rename(from, to);
}

} // namespace

const QList<ModelFileSpec> &ModelStore::asrFiles()
{
    // Only the third entry has a hub file name of its own.
    static const QList<ModelFileSpec> files{
        {QStringLiteral("silero_vad.onnx"), QStringLiteral("silero_vad.onnx"), QString()},
        {QStringLiteral("tokens.txt"), QStringLiteral("tokens.txt"), QString()},
        {QStringLiteral("sensevoice_model.int8.onnx"), QStringLiteral("sensevoice_model.int8.onnx"),
         QStringLiteral("model.int8.onnx")},
    };
    return files;
}

const QList<ModelStore::KokoroStoreFile> &ModelStore::kokoroFiles()
{
    // The gb-en lexicon is the only file not required for readiness; tokens.txt is stored under a
    // local name of its own.
    static const QList<KokoroStoreFile> files{
        {QStringLiteral("model.onnx"), QStringLiteral("model.onnx"), true},
        {QStringLiteral("voices.bin"), QStringLiteral("voices.bin"), true},
        {QStringLiteral("tokens.txt"), QStringLiteral("kokoro_tokens.txt"), true},
        {QStringLiteral("lexicon-us-en.txt"), QStringLiteral("lexicon-us-en.txt"), true},
        {QStringLiteral("lexicon-gb-en.txt"), QStringLiteral("lexicon-gb-en.txt"), false},
        {QStringLiteral("lexicon-zh.txt"), QStringLiteral("lexicon-zh.txt"), true},
    };
    return files;
}

QString ModelStore::kokoroTreeDir()
{
    return QStringLiteral("espeak-ng-data");
}

// ---- directories ----

QString ModelStore::modelDir() const
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // writableLocation returns an empty string when no documents folder is known.
    if (documents.isEmpty())
        throw std::runtime_error("The documents folder is not available");
    const QString root = QDir(documents).filePath(QStringLiteral("sherpa_models"));
    if (!QDir().mkpath(root))
        throw std::runtime_error(("Cannot create " + root).toStdString());
    return QDir::cleanPath(QDir(root).absolutePath());
}

QString ModelStore::subDir(const QString &name) const
{
    const QString dir = QDir(modelDir()).filePath(name);
    if (!QDir().mkpath(dir))
        throw std::runtime_error(("Cannot create " + dir).toStdString());
    return dir;
}

QString ModelStore::asrDir() const
{
    return subDir(QStringLiteral("asr"));
}

QString ModelStore::kokoroDir() const
{
    return subDir(QStringLiteral("kokoro"));
}

// ---- migration ----

void ModelStore::forgetMigration()
{
    s_migrationStarted = false;
}

void ModelStore::migrateLayoutOnce() const
{
    // Set before anything can throw, so within one process the migration is attempted at most once
    // per forgetMigration.
    if (s_migrationStarted)
        return;
    s_migrationStarted = true;
    try {
        const QDir root(modelDir());
        const QDir asr(asrDir());
        const QDir kokoro(kokoroDir());
        for (const ModelFileSpec &spec : asrFiles())
            moveIfNeeded(root.filePath(spec.localName), asr.filePath(spec.localName));
        for (const KokoroStoreFile &file : kokoroFiles())
            moveIfNeeded(root.filePath(file.localName), kokoro.filePath(file.localName));
        const QString oldTree = root.filePath(kokoroTreeDir());
        const QString newTree = kokoro.filePath(kokoroTreeDir());
        // The tree is moved only when the old one is a directory and nothing exists at the new
        // path.
        if (QFileInfo(oldTree).isDir() && !exists(newTree))
            QDir().rename(oldTree, newTree);
    } catch (...) {
        // Nothing to report: the existence checks let a later run finish the job.
    }
}

// ---- readiness ----

bool ModelStore::isComplete(const QString &path, qint64 expectedSize)
{
    if (!exists(path))
        return false;
    // Example: expected 1000 with 999 bytes on disk is incomplete; expected -1 accepts any size,
    // even 0.
    return expectedSize <= 0 || QFileInfo(path).size() == expectedSize;
}

qint64 ModelStore::expectedSize(const ModelFileSpec &spec, const ModelSizes &sizes)
{
    // Looked up by backend name first, then by local name; -1 when neither is listed.
    if (sizes.contains(spec.name))
        return sizes.value(spec.name);
    if (sizes.contains(spec.localName))
        return sizes.value(spec.localName);
    return -1;
}

bool ModelStore::isAsrReady(const ModelSizes &sizes) const
{
    const QDir dir(asrDir());
    for (const ModelFileSpec &spec : asrFiles()) {
        if (!isComplete(dir.filePath(spec.localName), expectedSize(spec, sizes)))
            return false;
    }
    return true;
}

qint64 ModelStore::asrPendingBytes(const ModelSizes &sizes) const
{
    const QDir dir(asrDir());
    qint64 sum = 0;
    bool pending = false;
    for (const ModelFileSpec &spec : asrFiles()) {
        const qint64 expected = expectedSize(spec, sizes);
        if (isComplete(dir.filePath(spec.localName), expected))
            continue;
        pending = true;
        sum += knownSizeOr0(expected);
    }
    if (!pending)
        return 0;
    // Example: one pending file of unknown size leaves sum at 0, so the answer is -1 (pending,
    // amount unknown); nothing pending gives 0.
    return sum > 0 ? sum : -1;
}

bool ModelStore::isKokoroReady() const
{
    const QDir dir(kokoroDir());
    for (const KokoroStoreFile &file : kokoroFiles()) {
        // Only required files are checked, each as a regular file; the tree must be a directory.
        if (file.required && !QFileInfo(dir.filePath(file.localName)).isFile())
            return false;
    }
    return QFileInfo(dir.filePath(kokoroTreeDir())).isDir();
}

bool ModelStore::kokoroSizesMatch(const KokoroManifest &manifest) const
{
    const QString dir = kokoroDir();
    for (const KokoroFile &f : manifest.files) {
        const QString path = kokoroLocalPath(dir, f.name);
        // A missing file, an unknown size or an unsafe name never counts as a mismatch.
        if (!path.isEmpty() && f.size > 0 && QFileInfo(path).isFile() && QFileInfo(path).size() != f.size)
            return false;
    }
    return true;
}

qint64 ModelStore::kokoroPendingBytes(const KokoroManifest &manifest) const
{
    const QString dir = kokoroDir();
    qint64 sum = 0;
    for (const KokoroFile &f : manifest.files) {
        const QString path = kokoroLocalPath(dir, f.name);
        // Unsafe names are skipped, and pending files of unknown size add 0, so the sum can be 0
        // with files still missing.
        if (!path.isEmpty() && !isComplete(path, f.size))
            sum += knownSizeOr0(f.size);
    }
    return sum;
}

// ---- the synthesis file set ----

bool ModelStore::isKokoroWanted(const QString &name)
{
    // Single files match by exact repository name.
    const bool single = std::any_of(kokoroFiles().begin(), kokoroFiles().end(),
                                    [&](const KokoroStoreFile &f) { return f.repoName == name; });
    // Example: "espeak-ng-data/en_dict" passes here; "other/x" and a bare "espeak-ng-data" do not.
    if (!single && !name.startsWith(kokoroTreeDir() + QLatin1Char('/')))
        return false;
    // Besides empty, "." and ".." segments, this covers Windows separators, drive letters and
    // stream names (any ':'), and NUL.
    if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return false;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        // Rejects "a//b", a trailing "/" and "espeak-ng-data/../x", so no segment can climb out of
        // the directory.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QList<KokoroFile> ModelStore::wantedKokoroFiles(const QList<KokoroFile> &files)
{
    QList<KokoroFile> kept;
    for (const KokoroFile &f : files) {
        if (isKokoroWanted(f.name))
            kept.append(f);
    }
    return kept;
}

QString ModelStore::kokoroLocalPath(const QString &kokoroDir, const QString &name)
{
    if (!isKokoroWanted(name))
        return {};
    QString stored = name;
    for (const KokoroStoreFile &f : kokoroFiles()) {
        if (f.repoName == name)
            stored = f.localName;
    }
    const QString base = QDir::cleanPath(QDir(kokoroDir).absolutePath());
    // Example: "espeak-ng-data/x" under "/d/kokoro" becomes "/d/kokoro/espeak-ng-data/x", which
    // passes the prefix check below.
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + stored);
    // Last line of defence: the cleaned path must still lie below the directory.
    if (!joined.startsWith(base + QLatin1Char('/')) || QDir::isAbsolutePath(stored))
        return {};
    return joined;
}
