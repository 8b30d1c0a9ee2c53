#pragma once

#include "test_support.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// Spoken English as the microphone would deliver it (16-bit little-endian PCM, 16 kHz, mono),
// made at test time by tools/make_speech_audio.sh: `gapSeconds` of silence before and after
// every sentence. Empty when espeak-ng or sox failed.
inline QByteArray makeSpeech(double gapSeconds, const QStringList &sentences)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("speech.raw"));
    QProcess p;
    QStringList args{out, QString::number(gapSeconds)};
    args += sentences;
    p.start(testsupport::sourceDir() + QStringLiteral("/tools/make_speech_audio.sh"), args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("make_speech_audio.sh failed: %s", p.readAllStandardError().constData());
        return {};
    }
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QByteArray silencePcm(double seconds)
{
    return QByteArray(int(seconds * 16000) * 2, '\0');
}
