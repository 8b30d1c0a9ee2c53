#include "platform/lifecycle_io.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr QSize kMinimumSize(900, 600);
constexpr QSize kInitialSize(1080, 720);
const QString kTitle = QStringLiteral("Quillo");

// Ends the process at once. Settings are written synchronously when they are saved, so nothing
// waits for a shutdown; the speech workers see their pipe close and end by themselves.
[[noreturn]] void endProcess()
{
    qInfo("[App] quitting");
    std::fflush(nullptr);
    std::_Exit(0);
}

// Listener of the window and the tray for the whole process.
class DesktopLifecycle : public QObject
{
public:
    explicit DesktopLifecycle(QWindow &window)
        : QObject(&window)
        , m_window(window)
    {
    }

    void init()
    {
        m_window.installEventFilter(this);
        m_window.setMinimumSize(kMinimumSize);
        m_window.resize(kInitialSize);
        m_window.setTitle(kTitle);
        centreOnScreen();
        showAndRaise();
        setUpTray();
    }

    void onWindowClose() { endProcess(); }

    void onTrayIconMouseDown() { showAndRaise(); }

    void onTrayMenuItemClick(const QString &key)
    {
        if (key == QLatin1String("show"))
            onTrayIconMouseDown();
        else if (key == QLatin1String("exit"))
            endProcess();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != &m_window)
            return false;
        if (event->type() == QEvent::Close) {
            event->ignore();
            onWindowClose();
            return true;
        }
        // Without a window manager that honours the size hints (or with one that does not),
        // keep the minimum size ourselves.
        if (event->type() == QEvent::Resize) {
            const QSize size = m_window.size();
            const QSize bounded = size.expandedTo(m_window.minimumSize());
            if (bounded != size && m_window.windowState() == Qt::WindowNoState)
                QMetaObject::invokeMethod(&m_window, [this, bounded] { m_window.resize(bounded); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    void centreOnScreen()
    {
        QScreen *screen = m_window.screen() ? m_window.screen() : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QSize size = m_window.size();
        m_window.setPosition(area.x() + (area.width() - size.width()) / 2,
                             area.y() + (area.height() - size.height()) / 2);
    }

    void showAndRaise() { lifecycle::showAndRaise(m_window); }

    void setUpTray()
    {
        m_tray = new QSystemTrayIcon(this);
        const QString iconPath = lifecycle::trayIconPath();
        QIcon icon;
        if (QFileInfo::exists(iconPath))
            icon = QIcon(iconPath);
        if (icon.isNull()) {
            qWarning("[App] tray icon %s is missing; using a generic icon", qPrintable(QDir::toNativeSeparators(iconPath)));
            icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
        } else {
            m_window.setIcon(icon);
        }
        m_tray->setIcon(icon);
        m_tray->setToolTip(kTitle);
        m_tray->setContextMenu(buildMenu());
        connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                onTrayIconMouseDown();
        });
        m_tray->show();
        qInfo("[App] tray %s", QSystemTrayIcon::isSystemTrayAvailable() ? "shown" : "set up (no notification area yet)");
    }

    QMenu *buildMenu()
    {
        // The menu is a child of nothing visible; it lives as long as the lifecycle object.
        m_menu.reset(new QMenu);
        auto add = [this](const QString &key, const QString &label) {
            QAction *action = m_menu->addAction(label);
            action->setData(key);
            connect(action, &QAction::triggered, this, [this, key] { onTrayMenuItemClick(key); });
        };
        add(QStringLiteral("show"), QStringLiteral("显示窗口"));
        m_menu->addSeparator();
        add(QStringLiteral("exit"), QStringLiteral("退出"));
        return m_menu.get();
    }

    QWindow &m_window;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<QMenu> m_menu;
};

} // namespace

void initAppLifecycle(QWindow &window)
{
    auto *lifecycle = new DesktopLifecycle(window);
    lifecycle->init();
}

namespace lifecycle {

void showAndRaise(QWindow &window)
{
    // Only the minimised flag goes: a window that was maximised (or full screen) before it was
    // minimised comes back that way.
    // (QWindow::show() would be showNormal() on the desktop, so the window is made visible
    // without it.)
    const Qt::WindowStates states = window.windowStates();
    if (states & Qt::WindowMinimized)
        window.setWindowStates(states & ~Qt::WindowMinimized);
    window.setVisible(true);
    window.raise();
    window.requestActivate();
}

QString trayIconPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/app_icon.ico");
}

} // namespace lifecycle
