#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class QProcess;

namespace testsupport {

// Points HOME and the XDG folders (config, data, cache, documents) of this process at a fresh
// temporary folder, so QSettings and QStandardPaths never touch the real user's files and tests
// running in parallel never share a store. Call before the first QSettings is made.
QString isolateUserDirs();

// The folder the build put the executables in (quillo, the speech worker, lib/).
QString binDir();
QString sourceDir();
QString depsDir();

// Starts the local backend (quillo-server from binDir()) in `server` with the given arguments and
// waits, with the event loop running, until it says where it listens. Returns that port, or 0
// (with a warning holding what it printed) when it did not start within 30 s. The caller sets the
// process's channel mode and child modifier beforehand.
quint16 startLocalServer(QProcess &server, const QStringList &arguments);

} // namespace testsupport
