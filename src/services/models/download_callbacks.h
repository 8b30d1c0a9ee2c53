#pragma once

#include <QString>

#include <functional>

class ModelDownloadException;

// Overall progress of one model: (fraction 0..1, file being worked on).
using DownloadProgressCallback = std::function<void(double fraction, const QString &fileName)>;
// A failed attempt: (file name, error text). The error text is the exception's text form
// ("Exception: " + message); for the missing synthesis manifest it is "所有镜像均不可用".
using DownloadErrorCallback = std::function<void(const QString &fileName, const QString &errorText)>;
// Fraction of one file (not clamped).
using FileProgressCallback = std::function<void(double fileFraction)>;
// One failed attempt of one file.
using AttemptErrorCallback = std::function<void(const ModelDownloadException &error)>;
