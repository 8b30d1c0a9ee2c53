/*
 * Starts the server process: parses the command line, opens the store, loads the bundled bank
 * catalog, starts listening, then runs the Qt event loop until SIGINT or SIGTERM ends it. The exit
 * code is 0 after help, 2 for bad options, and 1 when the store cannot be opened or the port
 * cannot be bound.
 */
#include "question_bank.h"
#include "quillo_server.h"
#include "server_config.h"
#include "store.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

namespace {
void quitOnSignal(int)
{
    QCoreApplication::quit();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillo-server"));
    QTextStream err(stderr);
    ServerConfig config;
    QString error;
    if (!config.parse(QCoreApplication::arguments(), &error)) {
        // parse reports the help text through error, recognised by its "Usage" start; it goes to
        // stdout with exit code 0.
        const bool help = error.startsWith(QLatin1String("Usage"));
        if (help) {
            QTextStream(stdout) << error << Qt::endl;
            return 0;
        }
        err << error << Qt::endl;
        return 2;
    }
    std::unique_ptr<Store> store;
    try {
        store = Store::open(config.database, config.dataDir);
    } catch (const std::exception &e) {
        err << "[server] " << e.what() << Qt::endl;
        return 1;
    }
    BankCatalog catalog = BankCatalog::bundled();
    QuilloServer server(config, std::move(store), std::move(catalog));
    // start returns the port actually bound, or 0 on failure; the listening message prints this
    // value rather than config.port.
    const quint16 port = server.start();
    if (port == 0) {
        err << "[server] cannot listen on " << config.address << ':' << config.port << Qt::endl;
        return 1;
    }
    // Installed only after listening succeeded; quit makes app.exec() return.
    std::signal(SIGINT, quitOnSignal);
    std::signal(SIGTERM, quitOnSignal);
    QTextStream(stdout) << "[server] listening on ws://" << config.address << ':' << port << "/ws (data "
                        << config.dataDir << ")" << Qt::endl;
    return app.exec();
}
