// The root view and the theme value: stored theme applied, colour roles read live from themeMode,
// notification only on change, and the session gate as the first page.
#include "app/app_root.h"
#include "design/app_colors.h"
#include "design/theme_mode.h"
#include "services/settings_service.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

class TestAppRoot : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle("Material");
    }

    void themeModeNotifiesOnlyOnChange()
    {
        themeMode().setValue(AppThemeMode::indigo);
        QSignalSpy spy(&themeMode(), &ThemeModeNotifier::valueChanged);
        themeMode().setValue(AppThemeMode::indigo);
        QCOMPARE(spy.count(), 0);
        themeMode().setValue(AppThemeMode::macaron);
        themeMode().setValue(AppThemeMode::macaron);
        QCOMPARE(spy.count(), 1);
        themeMode().setValue(AppThemeMode::indigo);
        QCOMPARE(spy.count(), 2);
    }

    void colourRolesFollowTheCurrentTheme()
    {
        AppColors colors;
        QSignalSpy spy(&colors, &AppColors::colorsChanged);
        themeMode().setValue(AppThemeMode::indigo);
        QCOMPARE(colors.primary(), QColor(0xFF5C7C99));
        QCOMPARE(colors.text(), QColor(0xFF1A1A2E));
        QCOMPARE(colors.bg(), QColor(0xFFF7F8FA));
        themeMode().setValue(AppThemeMode::macaron);
        QCOMPARE(colors.primary(), QColor(0xFFF2A6BE));
        QCOMPARE(colors.text(), QColor(0xFF463F39));
        QCOMPARE(colors.bg(), QColor(0xFFFCFAF7));
        QCOMPARE(colors.surface(), QColor(0xFFFFFFFF));
        QVERIFY(spy.count() >= 1);
        themeMode().setValue(AppThemeMode::indigo);
    }

    void rootAppliesTheStoredThemeAndShowsTheGate_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing stored") << QString() << int(AppThemeMode::indigo);
        QTest::newRow("macaron") << "macaron" << int(AppThemeMode::macaron);
    }
    void rootAppliesTheStoredThemeAndShowsTheGate()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        themeMode().setValue(AppThemeMode::indigo);
        if (stored.isEmpty())
            QSettings().remove("theme_mode");
        else
            QSettings().setValue("theme_mode", stored);

        QQuickView view;
        AppRoot root(view);
        // The root owns the process's one account service and registers it.
        QCOMPARE(&AuthService::instance(), &root.auth());
        QVERIFY(root.show());
        QCOMPARE(int(themeMode().value()), expected);
        QQuickItem *navigator = view.rootObject()->findChild<QQuickItem *>("navigator");
        QVERIFY(navigator);
        auto *gate = navigator->property("currentItem").value<QQuickItem *>();
        QVERIFY(gate);
        QCOMPARE(gate->objectName(), QStringLiteral("authGate"));
        QVERIFY(gate->property("wsUrl").toString().startsWith("wss://"));

        // The frame's background animates to the new theme's colour rather than jumping.
        themeMode().setValue(AppThemeMode::macaron);
        themeMode().setValue(AppThemeMode::indigo);
        QTRY_COMPARE_WITH_TIMEOUT(view.rootObject()->property("background").value<QColor>(), QColor(0xFFF7F8FA), 1000);
        // Progress, switches and focus are drawn in the primary role, as Material Design 3 does.
        QTRY_COMPARE_WITH_TIMEOUT(view.rootObject()->property("accent").value<QColor>(), QColor(0xFF5C7C99), 1000);
    }
};

QTEST_MAIN(TestAppRoot)
#include "tst_app_root.moc"
