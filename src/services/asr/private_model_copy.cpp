/*
 * Copies a model file into a temporary folder owned by the object, hashing exactly the bytes it
 * writes, and later re-hashes the copy to tell whether it has changed. A new take() replaces the
 * path and hash, while the folder is reused as long as it stays valid.
 */
#include "services/asr/private_model_copy.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

// Yields none when the file cannot be opened or read, so intact() treats an unreadable copy as
// changed.
std::optional<QByteArray> sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result();
}

} // namespace

PrivateModelCopy::PrivateModelCopy() = default;

PrivateModelCopy::~PrivateModelCopy() = default;

std::optional<QString> PrivateModelCopy::take(const QString &source)
{
    // Cleared first, so a failed take leaves path() empty and intact() false.
    m_path.clear();
    m_sha256.clear();
    if (!m_dir || !m_dir->isValid())
        m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillo-models-XXXXXX"));
    if (!m_dir->isValid())
        return QStringLiteral("无法创建临时文件夹：%1").arg(m_dir->errorString());

    // The bytes are read once: the ones hashed are the ones written.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取模型文件 %1：%2").arg(QDir::toNativeSeparators(source), in.errorString());
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        return QStringLiteral("无法读取模型文件 %1：%2").arg(QDir::toNativeSeparators(source), in.errorString());

    const QString target = m_dir->filePath(QFileInfo(source).fileName());
    // QSaveFile writes to a temporary file and renames it on commit, so the target never holds
    // partial bytes.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return QStringLiteral("无法复制模型文件到 %1：%2").arg(QDir::toNativeSeparators(target), out.errorString());
    m_sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    m_path = target;
    return std::nullopt;
}

bool PrivateModelCopy::intact() const
{
    if (m_path.isEmpty())
        return false;
    const std::optional<QByteArray> now = sha256Of(m_path);
    return now && *now == m_sha256;
}
