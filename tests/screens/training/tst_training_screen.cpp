// The training screen in the real application frame under Xvfb, driven by a scripted controller:
// both word-card directions, ratings with and without the answer block, pending and user bubbles,
// the recording panel and the download strip. It saves a screenshot per theme, checks colours at
// known points, finds every control by its accessible name, walks them with Tab and checks that
// the controls call the controller's operations.
#include "app/app_root.h"
#include "design/app_colors.h"
#include "design/theme_mode.h"
#include "widgets/window_ui.h"
#include "fake_training_controller.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSettings>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Types ASCII text into a window, one key click per character.
void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

QVariantMap item(std::initializer_list<std::pair<QString, QVariant>> fields)
{
    QVariantMap map;
    for (const auto &[key, value] : fields)
        map.insert(key, value);
    return map;
}

void script(FakeTrainingController &controller)
{
    const QStringList appleZh{QStringLiteral("苹果")};
    const QStringList bookZh{QStringLiteral("书"), QStringLiteral("预订")};
    FakeConversation &c = controller.conversation;
    c.append(item({{"type", "system"}, {"text", QStringLiteral("已连接到老师")}}));
    c.append(item({{"type", "thinking"}, {"text", QStringLiteral("The learner is new.")}}));
    c.append(item({{"type", "wordCard"}, {"cardDirection", "en2zh"}, {"cardEn", "apple"}, {"cardZh", appleZh}}));
    c.append(item({{"type", "text"}, {"text", QStringLiteral("What does \"apple\" mean?")}}));
    c.append(item({{"type", "user"}, {"text", QStringLiteral("苹果")}}));
    c.append(item({{"type", "proximity"}, {"score", 0.866}, {"bandText", QStringLiteral("很接近了")},
                   {"answerDirection", "en2zh"}, {"answerEn", "apple"}, {"answerZh", appleZh}}));
    c.append(item({{"type", "proximity"}, {"score", 0.35}, {"bandText", QStringLiteral("再想想：这个词常用于阅读。")}}));
    c.append(item({{"type", "wordCard"}, {"cardDirection", "zh2en"}, {"cardEn", "book"}, {"cardZh", bookZh}}));
    c.append(item({{"type", "text"}, {"text", QStringLiteral("Now the other way round.")}}));
    c.append(item({{"type", "pending"}, {"text", QStringLiteral("book")}}));
    controller.connectionState = QStringLiteral("connected");
    controller.totalTokens = 1234;
    controller.contextRatio = 0.125;
    controller.masteryLine = QStringLiteral("已掌握 12 / 40 · 学习中 8");
    controller.downloadProgress = 0.42;
    controller.downloadLabel = QStringLiteral("语音识别");
    controller.notify();
    controller.turn.phase = QStringLiteral("awaitingAnswer");
    controller.turn.isRecording = true;
    controller.turn.micLevel = 0.5;
    controller.turn.liveText = QStringLiteral("book");
    controller.turn.notify();
}

QQuickItem *find(QQuickItem *root, const char *name)
{
    return root->findChild<QQuickItem *>(QString::fromLatin1(name));
}

// Every accessible object under an interface, with its role and name.
void walk(QAccessibleInterface *node, QList<QPair<QAccessible::Role, QString>> &out, int depth = 0)
{
    if (!node || depth > 60)
        return;
    if (!node->state().invisible)
        out.append({node->role(), node->text(QAccessible::Name)});
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), out, depth + 1);
}

} // namespace

class TestTrainingScreen : public QObject
{
    Q_OBJECT
    std::unique_ptr<QQuickView> m_view;
    std::unique_ptr<AppRoot> m_root;
    QQuickItem *m_screen = nullptr;
    FakeTrainingController *m_controller = nullptr;
    QTemporaryDir m_screenDir;

    QColor pixel(const QImage &image, QQuickItem *item, QPointF local) const
    {
        const QPointF scene = item->mapToScene(local);
        const qreal dpr = image.devicePixelRatio();
        return image.pixelColor(qRound(scene.x() * dpr), qRound(scene.y() * dpr));
    }

    static bool near(const QColor &a, const QColor &b, int tolerance = 6)
    {
        return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
            && qAbs(a.blue() - b.blue()) <= tolerance;
    }

    QImage settleAndGrab()
    {
        // Colour changes animate for 200 ms; wait until two grabs agree.
        QImage previous;
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(100);
            QImage image = m_view->grabWindow();
            // The recording panel breathes; compare the area above it only.
            const QImage top = image.copy(0, 0, image.width(), 120);
            if (!previous.isNull() && previous == top)
                return image;
            previous = top;
        }
        return m_view->grabWindow();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QSettings().remove(QStringLiteral("theme_mode"));
        themeMode().setValue(AppThemeMode::indigo);
        m_view = std::make_unique<QQuickView>();
        m_view->resize(760, 1180);
        m_root = std::make_unique<AppRoot>(*m_view);
        QVERIFY(m_root->show());
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        // The session gate decides first (no saved login here: the login page); the scripted
        // controller then stands in for the real one, registered after the app's own modules.
        QTRY_VERIFY(WindowUi::instance()->navigator()->currentPage()
                    && WindowUi::instance()->navigator()->currentPage()->objectName() != QStringLiteral("authGate"));
        FakeTrainingController::registerAsTrainingController();
        // The real screen's QML, with the scripted controller in the real one's place.
        const QUrl copy = FakeTrainingController::writeScreenCopy(m_screenDir.path());
        QVERIFY(!copy.isEmpty());
        WindowUi::instance()->navigator()->registerPage(QStringLiteral("training"), copy);
        const QVariantMap properties{{QStringLiteral("wsUrl"), QStringLiteral("ws://127.0.0.1:1/ws")}};
        WindowUi::instance()->navigator()->replaceAll(QStringLiteral("training"), properties);
        QTRY_VERIFY(FakeTrainingController::last());
        m_controller = FakeTrainingController::last();
        m_screen = m_view->rootObject()->findChild<QQuickItem *>(QStringLiteral("trainingScreen"));
        QVERIFY(m_screen);
        QCOMPARE(m_controller->calls, QStringList{QStringLiteral("start")});
        QCOMPARE(m_controller->wsUrl, QStringLiteral("ws://127.0.0.1:1/ws"));
        QVERIFY(m_controller->navigator);
        QVERIFY(m_controller->notices);
        script(*m_controller);
    }

    void screenshotsInBothThemes_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("primary");
        QTest::addColumn<QColor>("danger");
        QTest::addColumn<bool>("recording");
        for (bool recording : {true, false}) {
            const char *state = recording ? "recording" : "idle";
            QTest::addRow("indigo-%s", state) << int(AppThemeMode::indigo) << QColor(0x5C, 0x7C, 0x99) << QColor(0xDC, 0x26, 0x26) << recording;
            QTest::addRow("macaron-%s", state) << int(AppThemeMode::macaron) << QColor(0xF2, 0xA6, 0xBE) << QColor(0xE2, 0x6D, 0x6D) << recording;
        }
    }
    void screenshotsInBothThemes()
    {
        QFETCH(int, theme);
        QFETCH(QColor, primary);
        QFETCH(QColor, danger);
        QFETCH(bool, recording);
        themeMode().setValue(AppThemeMode(theme));
        m_controller->turn.isRecording = recording;
        m_controller->turn.notify();
        auto *list = find(m_screen, "conversation");
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        const QImage image = settleAndGrab();
        const QString dir = qEnvironmentVariable("QUILLO_BUILD_DIR", QDir::currentPath()) + QStringLiteral("/screenshots");
        QDir().mkpath(dir);
        const QString path = dir + QStringLiteral("/training-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(image.save(path));
        qInfo().noquote() << "screenshot:" << path;

        // The usage strip on the highest surface container colour.
        const MaterialScheme scheme = AppColors().scheme();
        auto *usage = find(m_screen, "usageStrip");
        QVERIFY2(near(pixel(image, usage, {2, 2}), scheme.surfaceContainerHighest),
                 qPrintable(pixel(image, usage, {2, 2}).name()));
        // The usage bar is green at 12.5 %, and reads 13 %.
        QCOMPARE(find(m_screen, "contextText")->property("text").toString(), QStringLiteral("context 13%"));
        QCOMPARE(find(m_screen, "tokensText")->property("text").toString(), QStringLiteral("tokens 1234"));
        auto *fill = find(m_screen, "usageFill");
        QVERIFY2(near(pixel(image, fill, {fill->width() / 2, 4}), QColor(0x4C, 0xAF, 0x50)),
                 qPrintable(pixel(image, fill, {fill->width() / 2, 4}).name()));
        // The download strip on the secondary container colour, with its text.
        auto *download = find(m_screen, "downloadStrip");
        QVERIFY(download->isVisible());
        QCOMPARE(find(m_screen, "downloadText")->property("text").toString(),
                 QStringLiteral("首次使用正在下载语音识别模型（42%）…"));
        const QColor secondaryContainer = scheme.secondaryContainer;
        if (!recording) {
            // (While recording, the panel and its shadow float over the strip.)
            QVERIFY2(near(pixel(image, download, {4, 4}), secondaryContainer),
                     qPrintable(pixel(image, download, {4, 4}).name() + " vs " + secondaryContainer.name()));
        }
        // The connection dot is green.
        auto *dot = find(m_screen, "connectionDot");
        QVERIFY(near(pixel(image, dot, {6, 3}), QColor(0x4C, 0xAF, 0x50), 12));
        auto *mic = find(m_screen, "micCircle");
        QVERIFY2(near(pixel(image, mic, {26, 47}), primary), qPrintable(pixel(image, mic, {26, 47}).name()));
        auto *overlay = find(m_screen, "recordingOverlay");
        auto *panel = overlay->property("item").value<QQuickItem *>();
        if (!recording) {
            // Idle: no panel; the last items, the agent bubble on its fixed blue-grey and the
            // pending bubble, sit at the bottom of the list.
            QVERIFY(!panel);
            auto *list = find(m_screen, "conversation");
            const QPointF bottom = list->mapToScene(QPointF(0, list->height() - 1));
            const QImage strip = image.copy(0, int(bottom.y()) - 300, image.width(), 300);
            int agentPixels = 0;
            for (int y = 0; y < strip.height(); ++y) {
                for (int x = 0; x < 100; ++x)
                    agentPixels += strip.pixelColor(x, y) == QColor(0xEA, 0xF1, 0xF8);
            }
            QVERIFY2(agentPixels > 200, "no agent bubble background near the bottom");
            return;
        }
        // A push-to-talk recording: the microphone is on the primary colour, the panel on danger
        // because a voice is heard.
        QVERIFY(panel);
        QVERIFY2(near(pixel(image, panel, {panel->width() / 2, 8}), danger, 10),
                 qPrintable(pixel(image, panel, {panel->width() / 2, 8}).name()));
        QCOMPARE(find(panel, "recordingTitle")->property("text").toString(), QStringLiteral("正在识别…"));
        QCOMPARE(find(panel, "recordingLiveText")->property("text").toString(), QStringLiteral("book"));
    }

    // Every control is found by its accessible name, through Qt's accessibility interfaces (what
    // the AT-SPI bridge publishes).
    void controlsHaveAccessibleNames()
    {
        themeMode().setValue(AppThemeMode::indigo);
        QAccessible::setActive(true);
        QList<QPair<QAccessible::Role, QString>> nodes;
        walk(QAccessible::queryAccessibleInterface(m_view.get()), nodes);
        QStringList names;
        for (const auto &node : nodes)
            names << node.second;
        for (const char *name : {"题库", "设置", "关闭语音播报", "输入窗口：自动", "在线", "回答", "发送", "麦克风", "对话"})
            QVERIFY2(names.contains(QString::fromUtf8(name)), qPrintable(QString::fromUtf8(name) + " not in " + names.join('|')));
        for (const auto &node : nodes) {
            if (node.first == QAccessible::Button)
                QVERIFY2(!node.second.isEmpty(), "a button without an accessible name");
        }
    }

    // Tab reaches every control of the title bar and the input bar, in reading order.
    void tabReachesEveryControl()
    {
        m_controller->turn.isRecording = false;
        m_controller->turn.notify();
        auto *field = find(m_screen, "answerField");
        field->forceActiveFocus();
        typeText(m_view.get(), QStringLiteral("apple"));
        QStringList visited;
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(m_view.get(), Qt::Key_Tab);
            QQuickItem *focus = m_view->activeFocusItem();
            while (focus && focus->objectName().isEmpty())
                focus = focus->parentItem();
            if (focus)
                visited << focus->objectName();
        }
        for (const char *name : {"banksAction", "settingsAction", "ttsAction", "windowAction", "conversation",
                                 "answerField", "sendButton", "micButton"})
            QVERIFY2(visited.contains(QString::fromLatin1(name)), qPrintable(visited.join('|')));
    }

    // The title-bar actions and the input bar call the controller's operations.
    void controlsCallTheController()
    {
        m_controller->calls.clear();
        m_controller->turn.calls.clear();
        for (const char *name : {"banksAction", "settingsAction", "ttsAction"})
            QMetaObject::invokeMethod(find(m_screen, name), "clicked");
        QMetaObject::invokeMethod(find(m_screen, "windowAction"), "clicked");
        QCOMPARE(m_controller->calls, (QStringList{"openLibraryManagement", "openSettings", "onTtsToggle"}));
        auto *field = find(m_screen, "answerField");
        field->forceActiveFocus();
        field->setProperty("text", QStringLiteral("  book  "));
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(m_controller->turn.calls, (QStringList{"toggleInputWindow", "onUserText:book"}));

        // The window shut and not forced: the bar is locked and shows the turn hint.
        m_controller->turn.phase = QStringLiteral("processing");
        m_controller->turn.turnHint = QStringLiteral("老师思考中，请稍候…");
        m_controller->turn.notify();
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("老师思考中，请稍候…"));
        QVERIFY(!field->isEnabled());
        // Forced open: unlocked, no turn hint, the open padlock in the primary colour.
        m_controller->turn.inputWindowForced = true;
        m_controller->turn.notify();
        QVERIFY(field->isEnabled());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("用英语说点什么，或长按麦克风…"));
        QCOMPARE(find(m_screen, "windowAction")->property("tip").toString(), QStringLiteral("输入窗口：强制开放（点按恢复自动）"));

        // Space held on the screen outside the text field is push-to-talk.
        m_screen->forceActiveFocus();
        QCOMPARE(m_view->activeFocusItem(), m_screen);
        m_controller->turn.calls.clear();
        QTest::keyPress(m_view.get(), Qt::Key_Space);
        QTRY_COMPARE(m_controller->turn.calls, QStringList{"onRecordStart"});
        QTest::keyRelease(m_view.get(), Qt::Key_Space);
        QCOMPARE(m_controller->turn.calls, (QStringList{"onRecordStart", "onRecordSend"}));
    }

    // A right click on a tutor reply opens its copy menu; "全选" then "复制" puts the whole reply on
    // the clipboard.
    void tutorReplyCopyMenu()
    {
        // The recording panel floats over the end of the list; close it.
        m_controller->turn.isRecording = false;
        m_controller->turn.notify();
        // Items the window shows (delegates and popups are items, not child objects).
        const auto shown = [this](auto matches) -> QQuickItem * {
            QList<QQuickItem *> queue{m_view->contentItem()};
            while (!queue.isEmpty()) {
                QQuickItem *item = queue.takeFirst();
                if (item->isVisible() && matches(item))
                    return item;
                queue += item->childItems();
            }
            return nullptr;
        };
        const auto withText = [](const char *type, const QString &text) {
            return [type, text](QQuickItem *item) { return item->inherits(type) && item->property("text").toString() == text; };
        };
        const auto clickOn = [this](QQuickItem *item, Qt::MouseButton button) {
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            QTest::mouseClick(m_view.get(), button, Qt::NoModifier, centre.toPoint());
        };
        QQuickItem *reply = nullptr;
        QTRY_VERIFY((reply = shown(withText("QQuickTextEdit", QStringLiteral("Now the other way round.")))));
        QGuiApplication::clipboard()->clear();
        for (const QString &action : {QStringLiteral("全选"), QStringLiteral("复制")}) {
            clickOn(reply, Qt::RightButton);
            QQuickItem *entry = nullptr;
            QTRY_VERIFY((entry = shown(withText("QQuickMenuItem", action))));
            QVERIFY(entry->isEnabled());
            // Click once the menu's opening transition is over.
            auto *menu = entry->property("menu").value<QObject *>();
            QVERIFY(menu);
            QTRY_VERIFY(menu->property("opened").toBool());
            clickOn(entry, Qt::LeftButton);
            QTRY_VERIFY(!shown(withText("QQuickMenuItem", action)));
        }
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Now the other way round."));
    }

    void cleanupTestCase()
    {
        // The page's QML reads the window's notices, which the root owns: the view goes first.
        m_view.reset();
        m_root.reset();
    }
};

QTEST_MAIN(TestTrainingScreen)
#include "tst_training_screen.moc"
