#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// Points HOME and the XDG folders (config, data, cache, documents) of this process at a fresh
// temporary folder, so QSettings and QStandardPaths never touch the real user's files and tests
// running in parallel never share a store. Call before the first QSettings is made.
QString isolateUserDirs();

// The folder the build put the executables in (quillo, the speech worker, lib/).
QString binDir();
QString sourceDir();
QString depsDir();

} // namespace testsupport
