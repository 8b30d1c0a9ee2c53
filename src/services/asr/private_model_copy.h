#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;

// A model file taken into a folder of this process's own before the worker checks it. The worker
// checks the copy, and this process later loads the copy, so what it loads is byte for byte what
// was checked, whatever happens meanwhile to the file in the model store (a second instance
// fetching it again, for example). The copy's SHA-256 is kept and checked again before loading.
// The folder goes with the object.
class PrivateModelCopy
{
public:
    PrivateModelCopy();
    ~PrivateModelCopy();
    PrivateModelCopy(const PrivateModelCopy &) = delete;
    PrivateModelCopy &operator=(const PrivateModelCopy &) = delete;

    // Copies `source`, replacing an earlier copy. On failure returns the reason, and there is no
    // copy.
    std::optional<QString> take(const QString &source);
    // Where the copy is; empty without one.
    QString path() const { return m_path; }
    // SHA-256 of the bytes taken (32 bytes).
    QByteArray sha256() const { return m_sha256; }
    // Whether the copy still holds exactly the bytes taken.
    bool intact() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    QByteArray m_sha256;
};
