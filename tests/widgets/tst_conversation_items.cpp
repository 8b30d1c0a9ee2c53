// The conversation's view components, built from their properties on an offscreen window: the
// rating card's percentage, bar and answer block, the word card's lines, the thinking bubble's
// toggle, the turn hint and the connection dot's blink and accessible names.
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)

class TestConversationItems : public QObject
{
    Q_OBJECT
    QQmlEngine m_engine;
    QQuickWindow m_window;
    std::vector<std::unique_ptr<QQuickItem>> m_items;

    QQuickItem *make(const QString &component, const QVariantMap &properties)
    {
        QQmlComponent factory(&m_engine, QUrl(QStringLiteral("qrc:/Quillo/Widgets/%1.qml").arg(component)));
        std::unique_ptr<QObject> object(factory.createWithInitialProperties(properties));
        if (!object)
            qWarning() << factory.errors();
        auto *item = qobject_cast<QQuickItem *>(object.release());
        if (!item)
            return nullptr;
        item->setParentItem(m_window.contentItem());
        item->setWidth(400);
        m_items.emplace_back(item);
        return item;
    }

    // The texts of the visible Text items under an item, in tree order.
    static QStringList visibleTexts(QQuickItem *item)
    {
        QStringList texts;
        if (!item->isVisible())
            return texts;
        if (item->inherits("QQuickText"))
            texts << item->property("text").toString();
        for (QQuickItem *child : item->childItems())
            texts << visibleTexts(child);
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QQuickStyle::setStyle(QStringLiteral("Material"));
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
        QTest::newRow("0.4 orange, empty rating: percentage and bar alone")
            << 0.4 << "" << "" << QStringList() << "" << "40%" << orange << 0.4
            << QStringList{"📈 作答接近度", "40%"} << QStringList{"正确答案"};
        QTest::newRow("0.3999 red")
            << 0.3999 << "" << "" << QStringList() << "再试试" << "40%" << red << 0.3999
            << QStringList{"再试试"} << QStringList{"正确答案"};
        QTest::newRow("1.0 full")
            << 1.0 << "zh2en" << "apple" << QStringList{"苹果"} << "完美" << "100%" << green << 1.0
            << QStringList{"正确答案", "apple"} << QStringList{"完美", "• 苹果"};
        QTest::newRow("0 empty")
            << 0.0 << "en2zh" << "apple" << QStringList{"苹果", "苹果树"} << "差" << "0%" << red << 0.0
            << QStringList{"正确答案", "• 苹果", "• 苹果树"} << QStringList{"差", "apple"};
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
        QVERIFY(qAbs(bar->width() - track->width() * fill) < 0.01);
        QCOMPARE(bar->property("color").value<QColor>(), band);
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
        QCOMPARE(visibleTexts(card), texts);
    }

    void thinkingBubbleTogglesItsText()
    {
        QQuickItem *bubble = make(QStringLiteral("ThinkingBubble"), {{"text", QStringLiteral("hmm")}});
        QVERIFY(bubble);
        QVERIFY(!visibleTexts(bubble).contains(QStringLiteral("hmm")));
        auto *toggle = bubble->findChild<QObject *>(QStringLiteral("thinkingToggle"));
        QCOMPARE(toggle->property("text").toString(), QStringLiteral("▾"));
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
        QCOMPARE(visibleTexts(indicator).contains(QStringLiteral("!")), state == QLatin1String("error"));
        QCOMPARE(QQmlProperty::read(indicator, QStringLiteral("Accessible.name"), qmlContext(indicator)).toString(), name);
        // Leaving "connecting" stops the blink at full opacity at once.
        indicator->setProperty("socketState", QStringLiteral("connected"));
        QVERIFY(!indicator->property("blinking").toBool());
        QCOMPARE(dot->opacity(), 1.0);
    }
};

QTEST_MAIN(TestConversationItems)
#include "tst_conversation_items.moc"
