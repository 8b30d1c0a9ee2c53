// Stands for an installed copy of the application in the end-to-end update test: run from the
// installation folder, it installs the update at <url> (saved as <archive name>, checked against
// <public key hex>) with the real system seam, so it ends itself once the update script runs.
//   update_probe_app <url> <archive name> <public key hex>
// A failed installation prints its message and exits with 3.
#include "update/app_update_installer.h"
#include "update/update_signature.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {
QCoro::Task<void> run(AppUpdateInstaller &installer, QString url, QString name)
{
    try {
        auto onProgress = [](double fraction) { std::printf("progress %.2f\n", fraction); };
        auto onStatus = [](const QString &text) { std::printf("status %s\n", qPrintable(text)); };
        co_await installer.install(url, name, onProgress, onStatus);
    } catch (const UpdateError &error) {
        std::fprintf(stderr, "failed: %s\n", qPrintable(error.message()));
        std::fflush(nullptr);
        QCoreApplication::exit(3);
    }
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    UpdateSystem system;
    AppUpdateInstaller installer(updatesignature::publicKeyFromHex(args[3].toLatin1()), system, UpdateTarget::posix);
    QTimer::singleShot(0, [&] { run(installer, args[1], args[2]); });
    return app.exec();
}
