// The conversation's view components, built from their properties on an offscreen window: the
// rating card's percentage, bar and answer block, the word card's lines, the thinking bubble's
// toggle, the turn hint, the connection dot's blink and accessible names, and the soft shadow.
#include "widgets/soft_shadow.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Creates the Quillo widget components from qrc QML files with initial properties, under a window
// that is never shown. It then reads their child items by objectName and the texts of their
// visible Text items to check what each state displays. make hands every created item to m_items,
// and cleanup deletes them after each test function, so each test starts with an empty scene.
// Several tests change a property after creation to see bound values follow at once. SoftShadow is
// checked twice: its generated patch image directly, and as drawn in a separately shown window
// that is grabbed.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)

class TestConversationItems : public QObject
{
    Q_OBJECT
    QQmlEngine m_engine;
    // Parent for every made item; resized in initTestCase but never shown, so only softShadowDrawn
    // renders anything.
    QQuickWindow m_window;
    // Owns the made items; declared after the engine and window, so it is destroyed before them.
    std::vector<std::unique_ptr<QQuickItem>> m_items;

    QQuickItem *make(const QString &component, const QVariantMap &properties)
    {
        // Every component is looked up at qrc:/Quillo/Widgets/<name>.qml.
        QQmlComponent factory(&m_engine, QUrl(QStringLiteral("qrc:/Quillo/Widgets/%1.qml").arg(component)));
        // Initial properties are set during creation, so bindings evaluate with the row's values
        // from the start.
        std::unique_ptr<QObject> object(factory.createWithInitialProperties(properties));
        // Load or creation errors are printed; the caller's QVERIFY on the returned pointer then
        // fails the test.
        if (!object)
            qWarning() << factory.errors();
        auto *item = qobject_cast<QQuickItem *>(object.release());
        if (!item)
            return nullptr;
        // Parenting into the window's content item gives the item a visual parent; the width of
        // 400 gives width-based children, such as the proximity track, a definite size.
        item->setParentItem(m_window.contentItem());
        item->setWidth(400);
        m_items.emplace_back(item);
        return item;
    }

    // The texts of the visible Text items under an item, in tree order.
    static QStringList visibleTexts(QQuickItem *item)
    {
        QStringList texts;
        // isVisible reflects effective visibility, so a hidden item prunes its whole subtree.
        if (!item->isVisible())
            return texts;
        // QQuickText is the C++ class behind QML Text.
        if (item->inherits("QQuickText"))
            texts << item->property("text").toString();
        // Depth-first, parent before children, which is the order wordCard compares against.
        for (QQuickItem *child : item->childItems())
            texts << visibleTexts(child);
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Set before any component is created, because a Controls style must be chosen before
        // Controls are first loaded.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // Lets imports of the Quillo modules resolve from the resource root.
        m_engine.addImportPath(QStringLiteral("qrc:/"));
        m_window.resize(480, 800);
    }
    void cleanup() { m_items.clear(); }

    void proximityCard_data()
    {
        QTest::addColumn<double>("score");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QStringList>("zh");
        QTest::addColumn<QString>("bandText");
        QTest::addColumn<QString>("percent");
        QTest::addColumn<QColor>("band");
        QTest::addColumn<double>("fill");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("hidden");
        const QColor green(0x4C, 0xAF, 0x50), orange(0xEF, 0x6C, 0x00), red(0xF4, 0x43, 0x36);
        QTest::newRow("0.7 green, no question: rating text")
            << 0.7 << "" << "" << QStringList() << "不错" << "70%" << green << 0.7
            << QStringList{"不错"} << QStringList{"正确答案"};
        // An empty rating text brings the percentage header and value into the visible texts.
        QTest::newRow("0.4 orange, empty rating: percentage and bar alone")
            << 0.4 << "" << "" << QStringList() << "" << "40%" << orange << 0.4
            << QStringList{"📈 作答接近度", "40%"} << QStringList{"正确答案"};
        // 0.3999 rounds to 40% but is red while 0.4 is orange, so the colour goes by the unrounded
        // score; the percentage is rounded, as 0.866 showing 87% also shows.
        QTest::newRow("0.3999 red")
            << 0.3999 << "" << "" << QStringList() << "再试试" << "40%" << red << 0.3999
            << QStringList{"再试试"} << QStringList{"正确答案"};
        // With a direction and an answer, the answer block replaces the rating text: zh2en shows
        // the English word and hides the meaning lines, and en2zh shows the meanings as bullets
        // and hides the word.
        QTest::newRow("1.0 full")
            << 1.0 << "zh2en" << "apple" << QStringList{"苹果"} << "完美" << "100%" << green << 1.0
            << QStringList{"正确答案", "apple"} << QStringList{"完美", "• 苹果"};
        QTest::newRow("0 empty")
            << 0.0 << "en2zh" << "apple" << QStringList{"苹果", "苹果树"} << "差" << "0%" << red << 0.0
            << QStringList{"正确答案", "• 苹果", "• 苹果树"} << QStringList{"差", "apple"};
        // en2zh with neither meanings nor a word has no answer to show, so the rating stays.
        QTest::newRow("en2zh without meanings or word shows the rating")
            << 0.866 << "en2zh" << "" << QStringList() << "接近" << "87%" << green << 0.866
            << QStringList{"接近"} << QStringList{"正确答案"};
        QTest::newRow("direction and meanings only shows the answer")
            << 0.5 << "en2zh" << "" << QStringList{"香蕉"} << "一般" << "50%" << orange << 0.5
            << QStringList{"正确答案", "• 香蕉"} << QStringList{"一般"};
    }
    void proximityCard()
    {
        QFETCH(double, score);
        QFETCH(QString, direction);
        QFETCH(QString, en);
        QFETCH(QStringList, zh);
        QFETCH(QString, bandText);
        QFETCH(QString, percent);
        QFETCH(QColor, band);
        QFETCH(double, fill);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, hidden);
        QQuickItem *card = make(QStringLiteral("ProximityCard"),
                                {{"score", score}, {"direction", direction}, {"en", en}, {"zh", zh}, {"bandText", bandText}});
        QVERIFY(card);
        auto *value = card->findChild<QQuickItem *>(QStringLiteral("proximityPercent"));
        QCOMPARE(value->property("text").toString(), percent);
        QCOMPARE(value->property("color").value<QColor>(), band);
        auto *track = card->findChild<QQuickItem *>(QStringLiteral("proximityTrack"));
        auto *bar = card->findChild<QQuickItem *>(QStringLiteral("proximityFill"));
        // The fill must be the track width times the score, e.g. score 0.4 fills 40% of the track;
        // the 0.01 tolerance absorbs floating-point error.
        QVERIFY(qAbs(bar->width() - track->width() * fill) < 0.01);
        QCOMPARE(bar->property("color").value<QColor>(), band);
        // Only presence or absence is checked, so other visible texts and their order don't matter
        // here.
        const QStringList texts = visibleTexts(card);
        for (const QString &text : shown)
            QVERIFY2(texts.contains(text), qPrintable(text + " missing from " + texts.join('|')));
        for (const QString &text : hidden)
            QVERIFY2(!texts.contains(text), qPrintable(text + " shown in " + texts.join('|')));
    }

    void wordCard_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QStringList>("zh");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("en2zh") << "en2zh" << "apple" << QStringList{"苹果"}
                               << QStringList{"看英识中", "apple", "🗣 请说出它的中文意思"};
        QTest::newRow("zh2en") << "zh2en" << "apple" << QStringList{"苹果", "苹果树"}
                               << QStringList{"看中识英", "• 苹果", "• 苹果树", "🗣 请说出它的英文单词"};
        QTest::newRow("zh2en with no meanings") << "zh2en" << "" << QStringList()
                                                << QStringList{"看中识英", "🗣 请说出它的英文单词"};
    }
    void wordCard()
    {
        QFETCH(QString, direction);
        QFETCH(QString, en);
        QFETCH(QStringList, zh);
        QFETCH(QStringList, texts);
        QQuickItem *card = make(QStringLiteral("WordCard"), {{"direction", direction}, {"en", en}, {"zh", zh}});
        QVERIFY(card);
        // The whole list is compared, so order and any extra visible text both matter; zh2en with
        // no meanings shows only the mode and prompt lines.
        QCOMPARE(visibleTexts(card), texts);
    }

    void thinkingBubbleTogglesItsText()
    {
        QQuickItem *bubble = make(QStringLiteral("ThinkingBubble"), {{"text", QStringLiteral("hmm")}});
        QVERIFY(bubble);
        // The bubble starts collapsed.
        QVERIFY(!visibleTexts(bubble).contains(QStringLiteral("hmm")));
        auto *toggle = bubble->findChild<QObject *>(QStringLiteral("thinkingToggle"));
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("▾"));
        // Invoking the clicked signal runs the QML handlers without a mouse event.
        QMetaObject::invokeMethod(toggle, "clicked");
        QVERIFY(visibleTexts(bubble).contains(QStringLiteral("hmm")));
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("▴"));
        QMetaObject::invokeMethod(toggle, "clicked");
        QVERIFY(!visibleTexts(bubble).contains(QStringLiteral("hmm")));
    }

    void turnHint_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("speaking");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("booting") << "booting" << true << "准备中…" << QColor(0x9E, 0x9E, 0x9E);
        QTest::newRow("awaiting") << "awaitingAnswer" << true << "🎤 该你作答了" << QColor(0x4C, 0xAF, 0x50);
        QTest::newRow("processing, speaking") << "processing" << true << "老师正在说…" << QColor(0xFF, 0x98, 0x00);
        QTest::newRow("processing, silent") << "processing" << false << "老师思考中…" << QColor(0xFF, 0x98, 0x00);
    }
    void turnHint()
    {
        QFETCH(QString, phase);
        QFETCH(bool, speaking);
        QFETCH(QString, text);
        QFETCH(QColor, colour);
        QQuickItem *hint = make(QStringLiteral("TurnHint"), {{"phase", phase}, {"speaking", speaking}});
        QVERIFY(hint);
        auto *label = hint->findChild<QQuickItem *>(QStringLiteral("turnHintText"));
        QCOMPARE(label->property("text").toString(), text);
        QCOMPARE(label->property("color").value<QColor>(), colour);
        // The speech starting or stopping changes the hint at once.
        hint->setProperty("speaking", !speaking);
        // Only processing rows assert a change, as processing is the phase whose expected text
        // differs with speaking in these rows.
        if (phase == QLatin1String("processing"))
            QVERIFY(label->property("text").toString() != text);
    }

    void connectionIndicator_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("blinking");
        QTest::newRow("connected") << "connected" << "在线" << QColor(0x4C, 0xAF, 0x50) << false;
        QTest::newRow("connecting") << "connecting" << "连接中" << QColor(0xFF, 0x98, 0x00) << true;
        QTest::newRow("error") << "error" << "离线" << QColor(0xF4, 0x43, 0x36) << false;
        QTest::newRow("disconnected") << "disconnected" << "离线" << QColor(0x9E, 0x9E, 0x9E) << false;
    }
    void connectionIndicator()
    {
        QFETCH(QString, state);
        QFETCH(QString, name);
        QFETCH(QColor, colour);
        QFETCH(bool, blinking);
        QQuickItem *indicator = make(QStringLiteral("ConnectionIndicator"), {{"socketState", state}});
        QVERIFY(indicator);
        QCOMPARE(indicator->property("blinking").toBool(), blinking);
        auto *dot = indicator->findChild<QQuickItem *>(QStringLiteral("connectionDot"));
        QCOMPARE(dot->property("color").value<QColor>(), colour);
        // The "!" text shows for error only; error and disconnected share an accessible name but
        // differ in colour.
        QCOMPARE(visibleTexts(indicator).contains(QStringLiteral("!")), state == QLatin1String("error"));
        // Accessible.name is an attached property, so it is read through QQmlProperty in the
        // item's QML context.
        QCOMPARE(QQmlProperty::read(indicator, QStringLiteral("Accessible.name"), qmlContext(indicator)).toString(), name);
        // Leaving "connecting" stops the blink at full opacity at once.
        indicator->setProperty("socketState", QStringLiteral("connected"));
        QVERIFY(!indicator->property("blinking").toBool());
        // Full opacity right after the change means the blink never stops on a faded frame.
        QCOMPARE(dot->opacity(), 1.0);
    }

    // The shadow's image: densest (colour at the strength) inside the shape, fading out over the
    // spread and clear at the image's edge.
    void softShadowImage_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<int>("spread");
        QTest::newRow("card") << 18 << 10;
        QTest::newRow("dot") << 6 << 6;
        QTest::newRow("glow") << 26 << 18;
    }
    void softShadowImage()
    {
        QFETCH(int, radius);
        QFETCH(int, spread);
        const QRgb colour = qRgba(0x4C, 0xAF, 0x50, 153);
        const QImage image = SoftShadow::patchImage(radius, spread, colour);
        // The image spans radius plus spread on each side of a centre pixel: the card row gives 2
        // × 28 + 1 = 57 px, with the middle at 28.
        const int size = 2 * (spread + radius) + 1;
        QCOMPARE(image.size(), QSize(size, size));
        const int middle = size / 2;
        const QColor centre = image.pixelColor(middle, middle);
        // (A small shape loses a little density to the blur; premultiplying rounds by a step.)
        QVERIFY2(centre.alpha() >= 145 && centre.alpha() <= 153, qPrintable(QString::number(centre.alpha())));
        QVERIFY2(qAbs(centre.red() - 0x4C) <= 2 && qAbs(centre.green() - 0xAF) <= 2 && qAbs(centre.blue() - 0x50) <= 2,
                 qPrintable(centre.name()));
        // Along the middle row, from the centre outwards, the shadow only gets fainter.
        int previous = 255;
        // Starting from 255 lets the first pixel pass; each later pixel must be no more opaque
        // than the one before.
        for (int x = middle; x < size; ++x) {
            const int alpha = image.pixelColor(x, middle).alpha();
            QVERIFY2(alpha <= previous, qPrintable(QStringLiteral("x %1: %2 after %3").arg(x).arg(alpha).arg(previous)));
            previous = alpha;
        }
        // Both the middle of the right edge and the corner must be almost fully transparent.
        QVERIFY(image.pixelColor(size - 1, middle).alpha() <= 3);
        QVERIFY(image.pixelColor(0, 0).alpha() <= 3);
        // Half way out into the spread the shadow is neither full nor gone.
        const int halfWay = image.pixelColor(middle + radius + spread / 2, middle).alpha();
        // For the card row the sample sits at x 28 + 18 + 5 = 51, five pixels into the ten-pixel
        // spread.
        QVERIFY2(halfWay > 5 && halfWay < 120, qPrintable(QString::number(halfWay)));
    }

    // Drawn in a window: under the item the shadow's colour, beyond the spread nothing, and the
    // offset moves it down.
    void softShadowDrawn()
    {
        // A separate window with a white background, shown so it can be grabbed; grabbed pixels
        // are compared against white.
        QQuickWindow window;
        window.setColor(Qt::white);
        window.resize(200, 200);
        auto *shadow = new SoftShadow(window.contentItem());
        shadow->setPosition(QPointF(50, 50));
        shadow->setSize(QSizeF(100, 60));
        shadow->setRadius(12);
        shadow->setSpread(10);
        // Full strength with opaque blue makes the dense part pure blue.
        shadow->setStrength(1.0);
        shadow->setColor(QColor(0, 0, 255));
        shadow->setOffsetY(20);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Colours within the rounding of a premultiplied texture and the blur's reach.
        const auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8;
        };
        const QColor blue(0, 0, 255);
        QImage image;
        // The comma expression grabs again on each retry; rendering is asynchronous, so an early
        // grab may not show the shadow yet.
        QTRY_VERIFY2((image = window.grabWindow(), near(image.pixelColor(100, 100), blue)),
                     qPrintable(image.pixelColor(100, 100).name()));
        // The grab is in device pixels; at() scales logical coordinates by this ratio.
        const qreal dpr = image.devicePixelRatio();
        const auto at = [&](int x, int y) { return image.pixelColor(qRound(x * dpr), qRound(y * dpr)); };
        // The shape (x 50-150, y 50-110) is drawn 20 px lower: dense 10 px inside its new bottom
        // edge (which would be outside the old one), clear 15 px beyond its edges.
        QVERIFY2(at(100, 120).red() < 30 && at(100, 120).blue() >= 252, qPrintable(at(100, 120).name()));
        // y 55 is 15 px above the moved top at 70, y 145 is 15 px below the moved bottom at 130,
        // and x 30 is 20 px left of the left edge at 50; all three lie beyond the 10 px spread.
        QVERIFY(near(at(100, 55), Qt::white));
        QVERIFY(near(at(100, 145), Qt::white));
        QVERIFY(near(at(30, 100), Qt::white));
        // In the spread: a blend of the two.
        const QColor fringe = at(155, 100);
        // x 155 is 5 px past the right edge at 150, inside the spread: blue stays near full while
        // red sits between white's 255 and blue's 0.
        QVERIFY2(fringe.blue() >= 252 && fringe.red() > 20 && fringe.red() < 240, qPrintable(fringe.name()));
    }
};

QTEST_MAIN(TestConversationItems)
#include "tst_conversation_items.moc"
