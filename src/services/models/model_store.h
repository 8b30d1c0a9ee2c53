#pragma once

#include "services/models/model_files.h"

#include <QList>
#include <QString>

// The per-user store of the two speech models: where their files live, the one list of files of
// each model, when a model is complete, how many bytes are still missing, and the one-time move
// out of the older flat layout. File checks are plain calls on the local file system; nothing
// here asks the network (the manifests come from ModelSources).
//
// The store keeps no state of its own; the only state is the process-wide migration flag.
class ModelStore
{
public:
    // A file of the synthesis repository that belongs to the store.
    struct KokoroStoreFile
    {
        QString repoName;  // path in the repository and in the manifests
        QString localName; // path below kokoroDir
        bool required;     // needed for the model to count as ready
    };

    // The three recognition files, in the order of checks and downloads.
    static const QList<ModelFileSpec> &asrFiles();
    // The single synthesis files of the store (the espeak-ng-data tree comes on top), in the
    // order of checks and of the layout migration.
    static const QList<KokoroStoreFile> &kokoroFiles();
    // The synthesis directory tree, kept below kokoroDir under the same name.
    static QString kokoroTreeDir();

    // Directories (absolute paths), created with their parents when missing. Throw
    // std::runtime_error when the documents folder cannot be used.
    QString modelDir() const;
    QString asrDir() const;
    QString kokoroDir() const;

    // Moves files of the older flat layout into asr/ and kokoro/, once per process: the flag is
    // set before the work, so a run that failed halfway is not repeated.
    void migrateLayoutOnce() const;
    // Forgets that the migration ran in this process, so the next migrateLayoutOnce runs again.
    static void forgetMigration();

    // A file is complete when it exists and, where its expected size is known, has that length.
    static bool isComplete(const QString &path, qint64 expectedSize);
    // The expected size of a recognition file: under its name, else its local name, else -1.
    static qint64 expectedSize(const ModelFileSpec &spec, const ModelSizes &sizes);

    // Recognition model: every file complete against the given expected sizes.
    bool isAsrReady(const ModelSizes &sizes) const;
    // Bytes still to fetch for recognition: 0, a byte count, or -1 (missing, sizes unknown).
    qint64 asrPendingBytes(const ModelSizes &sizes) const;
    // Synthesis model: the required files and the espeak-ng-data directory exist.
    bool isKokoroReady() const;
    // Whether every manifest file present in the store has the manifest's size, where known.
    bool kokoroSizesMatch(const KokoroManifest &manifest) const;
    // Bytes of the manifest's files that are not in the store yet (possibly 0).
    qint64 kokoroPendingBytes(const KokoroManifest &manifest) const;

    // Whether a synthesis repository file belongs to the store. Names come from a server: one
    // that could point outside the store is never wanted.
    static bool isKokoroWanted(const QString &name);
    // The wanted entries of a manifest, in order.
    static QList<KokoroFile> wantedKokoroFiles(const QList<KokoroFile> &files);
    // Where a synthesis file is stored below kokoroDir ("tokens.txt" becomes "kokoro_tokens.txt");
    // empty when the file is not wanted or the name could leave the directory.
    static QString kokoroLocalPath(const QString &kokoroDir, const QString &name);

private:
    QString subDir(const QString &name) const;
};
