#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One running app per data folder. The first instance claims a local socket named after the
// folder and answers on it; a later start finds it, asks it to show its window and leaves.
class SingleInstanceGuard : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstanceGuard(const QString &dataDir, QObject *parent = nullptr);

    // The socket name of the instance on `dataDir`: the same folder gives the same name.
    static QString serverNameFor(const QString &dataDir);

    // True when this is the only instance on the folder; it then answers later starts until it
    // is destroyed. False when another instance runs there: it has been asked to show itself.
    bool claim();

Q_SIGNALS:
    // A later start asked this instance to show its window.
    void activationRequested();

private:
    static constexpr int kAnswerMs = 2000;

    bool askRunningInstance();
    void onConnection();

    QString m_name;
    QLocalServer m_server;
};
