#pragma once

#include <QString>

// The application's diagnostic log: every qDebug/qInfo/qWarning line goes to stderr and to
// "quillo.log" in the per-user app data folder, one line per event. The file is capped: when it
// passes maxBytes it is moved to "quillo.log.1" (replacing the older one) and a new file begins.
// As a last line of defence, anything that looks like a credential is masked before it is
// written anywhere: the user information and the fragment of a URL, the value of every member
// named like a credential ("token=", "auth_token=", ";token=", "api_key="…), a bearer header.
namespace diagnosticlog {

void install(const QString &directory = QString(), qint64 maxBytes = 1024 * 1024);
// The path of the current log file ("" before install or when the folder cannot be written).
QString filePath();
// Masks credentials in one line.
QString redact(const QString &line);

} // namespace diagnosticlog
