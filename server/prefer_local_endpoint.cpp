// quillo-prefer-local: for a learner's first run against the local server. When the app's
// preference store holds no endpoint yet, it stores the direct endpoint through the app's own
// settings code, so the login screen opens with the local server chosen. A stored choice is
// never changed.
#include "services/settings_service.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The same store as the app's (see src/app/main.cpp).
    QCoreApplication::setOrganizationName(QStringLiteral("Quillo"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillo"));
    if (QSettings().contains(QStringLiteral("ws_url"))) {
        QTextStream(stdout) << "[prefer-local] an endpoint is already chosen; left as it is" << Qt::endl;
        return 0;
    }
    SettingsService().saveConnectionMode(ConnectionMode::debug);
    QTextStream(stdout) << "[prefer-local] first run: the local server is preselected (" << SettingsService().loadWsUrl()
                        << ")" << Qt::endl;
    return 0;
}
