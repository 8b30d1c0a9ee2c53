// The app's root under Xvfb with the Material style, as the executable builds it: the gate opens
// the login screen for a guest, then the question bank screen is pushed; in both themes each
// screen is captured, its texts are found drawn where their items are, and its controls are found
// by accessible name. The captures are kept in <build>/screenshots/.
#include "app/app_root.h"
#include "design/app_colors.h"
#include "design/theme_mode.h"
#include "services/settings_service.h"
#include "widgets/notices.h"
#include "widgets/window_ui.h"
#include "recording_http_server.h"
#include "test_support.h"

#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSettings>
#include <QtTest>

using Reply = RecordingHttpServer::Reply;

namespace {

void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

bool shown(QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

QQuickItem *visibleText(QQuickItem *root, const QString &text)
{
    QList<QQuickItem *> items;
    collect(root, items);
    for (QQuickItem *item : items) {
        if (shown(item) && item->inherits("QQuickText") && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

QStringList accessibleNames(QQuickItem *root)
{
    QList<QQuickItem *> items;
    collect(root, items);
    QStringList names;
    for (QQuickItem *item : items) {
        if (!shown(item))
            continue;
        for (QObject *child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
                names << child->property("name").toString();
        }
    }
    return names;
}

// How many pixels inside the item's rectangle are drawn in (close to) its text colour.
int inkPixels(const QImage &image, QQuickItem *item, qreal dpr)
{
    const QColor ink = item->property("color").value<QColor>();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRect pixels(QPoint(int(box.left() * dpr), int(box.top() * dpr)),
                       QPoint(int(box.right() * dpr) - 1, int(box.bottom() * dpr) - 1));
    int count = 0;
    for (int y = qMax(0, pixels.top()); y <= qMin(image.height() - 1, pixels.bottom()); ++y) {
        for (int x = qMax(0, pixels.left()); x <= qMin(image.width() - 1, pixels.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) + qAbs(c.blue() - ink.blue()) < 60)
                ++count;
        }
    }
    return count;
}

// The name a screen reader announces for the item, as Qt's accessibility bridge reports it.
QString announcedName(QQuickItem *item)
{
    QAccessibleInterface *accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// Presses Tab until focus comes back to where it started and lists what it reached.
QStringList tabWalk(QQuickView &view, int limit = 40)
{
    QStringList names;
    QQuickItem *first = nullptr;
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(&view, Qt::Key_Tab);
        QQuickItem *item = view.activeFocusItem();
        if (!item || item == first)
            break;
        if (!first)
            first = item;
        names << announcedName(item);
    }
    return names;
}

} // namespace

class TestScreensXvfb : public QObject
{
    Q_OBJECT
    RecordingHttpServer m_server;
    QString m_shots;

    void checkTexts(QQuickView &view, const QImage &image, const QStringList &texts)
    {
        for (const QString &text : texts) {
            QQuickItem *item = visibleText(view.rootObject(), text);
            QVERIFY2(item, qPrintable(text));
            QVERIFY2(inkPixels(image, item, view.devicePixelRatio()) >= 6, qPrintable(text));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_shots = QDir(QString::fromLocal8Bit(qgetenv("QUILLO_BUILD_DIR"))).filePath(QStringLiteral("screenshots"));
        QDir().mkpath(m_shots);
        m_server.setReply("GET /api/banks", Reply{200, "application/json", R"({"current_id": 1, "banks": [
            {"id": 1, "name": "四级核心", "stats": {"total": 120, "avg_en2zh": 0.125, "avg_zh2en": 0.994,
             "new_count": 80, "weak_count": 5, "mastered_count": 5}},
            {"id": 2, "name": "雅思听力"}]})"});
        SettingsService().saveWsUrl(m_server.wsUrl());
    }

    void loginAndBankScreens_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("indigo") << "indigo";
        QTest::newRow("macaron") << "macaron";
    }
    void loginAndBankScreens()
    {
        QFETCH(QString, theme);
        QSettings().setValue("theme_mode", theme);
        QQuickView view;
        view.resize(480, 820);
        AppRoot root(view);
        QVERIFY(root.show());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Navigator *navigator = WindowUi::instance()->navigator();

        // A guest: the gate opens the login screen, whose probe reaches the saved endpoint.
        QTRY_VERIFY_WITH_TIMEOUT(navigator->currentPage()
                                     && navigator->currentPage()->objectName() == QStringLiteral("loginScreen"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleText(view.rootObject(), QStringLiteral("后端可达")), 15000);
        QQuickItem *stack = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("navigator"));
        QTRY_VERIFY(!stack->property("busy").toBool()); // the page transition has ended
        QImage login = view.grabWindow();
        QVERIFY(login.save(QDir(m_shots).filePath(QStringLiteral("login-%1.png").arg(theme))));
        checkTexts(view, login, {QStringLiteral("Quillo"), QStringLiteral("登录后按账号保存你的学习进度，未登录将作为游客使用"),
                                 QStringLiteral("连接"), QStringLiteral("后端可达")});
        const QStringList loginNames = accessibleNames(view.rootObject());
        for (const char *name : {"用户名", "密码", "登录", "注册", "连接服务器", "连接调试", "重新连接", "以游客身份继续"})
            QVERIFY2(loginNames.contains(QString::fromUtf8(name)), name);
        QVERIFY(!loginNames.contains(QStringLiteral("昵称")));

        // Tab walks the form top to bottom, each stop announced by its name; in register mode the
        // nickname joins after the password.
        const QStringList loginOrder{QStringLiteral("登录"), QStringLiteral("注册"), QStringLiteral("用户名"),
                                     QStringLiteral("密码"), QStringLiteral("登录"), QStringLiteral("连接服务器"),
                                     QStringLiteral("连接调试"), QStringLiteral("重新连接"), QStringLiteral("以游客身份继续")};
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QStringList walked = tabWalk(view);
        const qsizetype start = walked.indexOf(loginOrder.first());
        QVERIFY2(start >= 0, qPrintable(walked.join(u'|')));
        walked = walked.mid(start) + walked.mid(0, start);
        QCOMPARE(walked, loginOrder);

        // Enter in a field submits the form: an empty password is refused with its notice.
        QQuickItem *username = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("usernameField"));
        QQuickItem *usernameInput = qvariant_cast<QQuickItem *>(username->property("input"));
        usernameInput->forceActiveFocus();
        for (const char key : QByteArrayLiteral("learner1"))
            QTest::keyClick(&view, key);
        QTest::keyClick(&view, Qt::Key_Return);
        Notices *notices = WindowUi::instance()->notices();
        QTRY_COMPARE(notices->text(), QStringLiteral("请输入密码"));
        QVERIFY(notices->isShown());
        notices->dismiss();

        // The bank screen over it.
        QVariantMap properties;
        properties.insert(QStringLiteral("wsUrl"), m_server.wsUrl());
        auto pushing = navigator->push(QStringLiteral("questionBanks"), properties);
        QTRY_VERIFY(navigator->currentPage()->objectName() == QStringLiteral("questionBankScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleText(view.rootObject(), QStringLiteral("使用中")), 15000);
        QTRY_VERIFY(!stack->property("busy").toBool());
        QImage banks = view.grabWindow();
        QVERIFY(banks.save(QDir(m_shots).filePath(QStringLiteral("banks-%1.png").arg(theme))));
        checkTexts(view, banks, {QStringLiteral("题库"), QStringLiteral("公共词库"), QStringLiteral("四级核心"),
                                 QStringLiteral("雅思听力"), QStringLiteral("使用中"),
                                 QStringLiteral("共 120 词 · 看英识中 13% / 看中识英 99% · 新 80 / 薄弱 5 / 已掌握 5")});
        // The chip follows the current bank's name on its row.
        QQuickItem *chip = visibleText(view.rootObject(), QStringLiteral("使用中"));
        QQuickItem *name = visibleText(view.rootObject(), QStringLiteral("四级核心"));
        QVERIFY(qAbs(chip->mapToScene(QPointF(0, chip->height() / 2)).y() - name->mapToScene(QPointF(0, name->height() / 2)).y()) < 8);
        const QStringList bankNames = accessibleNames(view.rootObject());
        QVERIFY(bankNames.contains(QStringLiteral("返回")));
        QVERIFY(bankNames.contains(QStringLiteral("四级核心，使用中")));
        QVERIFY(bankNames.contains(QStringLiteral("雅思听力")));
        navigator->pop();
        QTRY_VERIFY(navigator->currentPage()->objectName() == QStringLiteral("loginScreen"));
    }
};

QTEST_MAIN(TestScreensXvfb)
#include "tst_screens_xvfb.moc"
