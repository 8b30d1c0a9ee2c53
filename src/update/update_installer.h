#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <stdexcept>

// A failure of an installation that the update dialog shows as it is.
class UpdateError : public std::runtime_error
{
public:
    explicit UpdateError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Downloads, verifies and applies an update archive. install() completes only by failing: on
// success the application is ended so that the update can replace its files.
class UpdateInstaller
{
public:
    using ProgressCallback = std::function<void(double)>;
    using StatusCallback = std::function<void(const QString &)>;

    virtual ~UpdateInstaller() = default;
    virtual QCoro::Task<void> install(QString downloadUrl, QString archiveFileName,
                                      ProgressCallback onProgress, StatusCallback onStatus) = 0;
};
