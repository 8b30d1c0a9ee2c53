// The input bar's microphone gestures on a real window (offscreen) with synthetic pointer and key
// events: taps skip the speech or toggle voice mode, holds send or cancel by where the pointer is
// released, a locked bar takes nothing; and the field submits trimmed text only.
#include "widgets/mic_gesture.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Static QML plugins must be imported so that the modules loaded from qrc can find their types.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)

namespace {

// Types ASCII text into a window, one key click per character.
void typeText(QWindow *window, const QString &text)
{
    // Sends each character as a separate key click to whatever item holds focus in the window.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// A pointer gesture step: press, hold until the hold starts, move to a y relative to the button's
// top edge, wait past the hold delay without expecting a hold, release.
enum Step { press, waitHold, waitPastHold, moveTo, release, keyDown, keyUp, escape };

// One scripted step; y is read only by moveTo and is relative to the mic button's top edge, so
// negative values are above the button.
struct Move
{
    Step step;
    int y = 0;
};

} // namespace

// Registers the step list so it can be a QTest data column in gestures_data.
Q_DECLARE_METATYPE(QList<Move>)

// Writes down the names of the signals it receives, in order.
class SignalRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList events;
public Q_SLOTS:
    // The sender's signal name comes without its parameter list, so "voiceModeToggle()" is
    // recorded as "voiceModeToggle", which is the form the expected lists use.
    void record() { events << QString::fromLatin1(sender()->metaObject()->method(senderSignalIndex()).name()); }
};

class TestInputBar : public QObject
{
    Q_OBJECT
    std::unique_ptr<QQuickView> m_view;
    QQuickItem *m_bar = nullptr;
    QQuickItem *m_mic = nullptr;
    MicGesture *m_gesture = nullptr;
    SignalRecorder m_recorder;
    // Alias for the recorder's list: the signal names appended by record() and the armed/disarmed
    // entries appended by the lambda in initTestCase land in one list, in the order they happened.
    QStringList &m_events = m_recorder.events;

    // Maps the button's top-centre into scene coordinates and offsets it vertically. For example,
    // micPoint(26) is 26 px below the top edge, where presses land, and micPoint(-41) is 41 px
    // above it.
    QPoint micPoint(int yFromTop) const
    {
        const QPointF top = m_mic->mapToScene(QPointF(m_mic->width() / 2, 0));
        return QPoint(qRound(top.x()), qRound(top.y()) + yFromTop);
    }

    QString textOf(const char *name) const
    {
        auto *item = m_bar->findChild<QQuickItem *>(QString::fromLatin1(name));
        // A missing item yields a placeholder text, so QCOMPARE fails with a readable value
        // instead of dereferencing null.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The style has to be set before the view loads QML that imports the Controls module.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->setSource(QUrl(QStringLiteral("qrc:/Quillo/Widgets/UserInputBar.qml")));
        // On load failure the QML errors are printed as the failure message.
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(QDebug::toString(m_view->errors())));
        m_view->resize(480, 400);
        m_view->show();
        // Synthetic mouse and key events need an exposed window, so nothing is sent before this
        // returns.
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_bar = m_view->rootObject();
        m_mic = m_bar->findChild<QQuickItem *>(QStringLiteral("micButton"));
        QVERIFY(m_mic);
        // The gesture object is exposed as a QML property, so it comes back as a QVariant and is
        // cast back to MicGesture.
        m_gesture = qvariant_cast<MicGesture *>(m_mic->property("gesture"));
        QVERIFY(m_gesture);
        for (const char *name : {"voiceModeToggle()", "skipSpeech()", "recordStart()", "recordSend()", "recordCancel()"}) {
            // Prefixing "2" builds the same string the SIGNAL() macro would, allowing string-based
            // connections to signals declared only in QML.
            const QByteArray signal = QByteArray("2") + name;
            QVERIFY2(connect(m_bar, signal.constData(), &m_recorder, SLOT(record())), name);
        }
        // Cancel arming and disarming are recorded with the bar's signals, so expected lists can
        // check that arming precedes recordCancel.
        connect(m_gesture, &MicGesture::recCancelChanged, this,
                [this](bool armed) { m_events << (armed ? QStringLiteral("armed") : QStringLiteral("disarmed")); });
    }

    // QtTest calls this before every test function and every data row, so each row starts
    // unlocked, silent, not recording and out of voice mode. inputHint is not reset here.
    void init()
    {
        m_events.clear();
        m_bar->setProperty("locked", false);
        m_bar->setProperty("voiceMode", false);
        m_bar->setProperty("ttsSpeaking", false);
        m_bar->setProperty("recording", false);
    }

    void gestures_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("voiceMode");
        QTest::addColumn<bool>("speaking");
        QTest::addColumn<QList<Move>>("moves");
        QTest::addColumn<QStringList>("expected");
        // A plain tap is a press and release with no waiting, released at the press point.
        const QList<Move> tap{{press}, {release}};
        // The pointer moves 60 px above the button, but no hold has started. The row expects
        // skipSpeech only, so movement before a hold does not cancel anything.
        const QList<Move> tapWithMove{{press}, {moveTo, -60}, {release}};
        const QList<Move> longPress{{press}, {waitPastHold}, {release}};
        QTest::newRow("tap while speaking skips the speech only")
            << false << false << true << tap << QStringList{"skipSpeech"};
        QTest::newRow("tap with movement while speaking skips the speech only")
            << false << false << true << tapWithMove << QStringList{"skipSpeech"};
        QTest::newRow("tap in silence enters voice mode only")
            << false << false << false << tap << QStringList{"voiceModeToggle"};
        QTest::newRow("tap in voice mode leaves it")
            << false << true << false << tap << QStringList{"voiceModeToggle"};
        // In voice mode even a long press while speaking only toggles voice mode: no hold starts
        // and no speech is skipped.
        QTest::newRow("long press in voice mode leaves it, never a hold")
            << false << true << true << longPress << QStringList{"voiceModeToggle"};
        // The two rows at -41 and -40 pin the cancel line: a release 41 px above the top edge
        // cancels, while 40 px above still sends.
        QTest::newRow("hold released 41 px above cancels")
            << false << false << false << QList<Move>{{press}, {waitHold}, {moveTo, -41}, {release}}
            << QStringList{"recordStart", "armed", "disarmed", "recordCancel"};
        QTest::newRow("hold released 40 px above sends")
            << false << false << false << QList<Move>{{press}, {waitHold}, {moveTo, -40}, {release}}
            << QStringList{"recordStart", "recordSend"};
        // Speaking does not stop a hold from recording, and sliding back to -10 disarms cancel, so
        // the release sends.
        QTest::newRow("sliding back below the line clears cancel and sends")
            << false << false << true << QList<Move>{{press}, {waitHold}, {moveTo, -80}, {moveTo, -10}, {release}}
            << QStringList{"recordStart", "armed", "disarmed", "recordSend"};
        // Locked rows must produce no events at all, not even armed/disarmed, whatever the moves.
        QTest::newRow("locked takes nothing")
            << true << false << false << QList<Move>{{press}, {waitPastHold}, {moveTo, -80}, {release}}
            << QStringList{};
        QTest::newRow("locked tap takes nothing")
            << true << false << true << tap << QStringList{};
        QTest::newRow("Space held is push-to-talk")
            << false << false << false << QList<Move>{{keyDown}, {waitHold}, {keyUp}}
            << QStringList{"recordStart", "recordSend"};
        QTest::newRow("Space tapped while speaking skips")
            << false << false << true << QList<Move>{{keyDown}, {keyUp}} << QStringList{"skipSpeech"};
        // Escape during a hold arms and then disarms cancel before recordCancel, which is the same
        // sequence as an upward slide.
        QTest::newRow("Esc during a key hold cancels")
            << false << false << false << QList<Move>{{keyDown}, {waitHold}, {escape}, {keyUp}}
            << QStringList{"recordStart", "armed", "disarmed", "recordCancel"};
        QTest::newRow("Esc during a pointer hold cancels")
            << false << false << false << QList<Move>{{press}, {waitHold}, {escape}, {release}}
            << QStringList{"recordStart", "armed", "disarmed", "recordCancel"};
        // Escape before the hold starts ends the press, so the later key release produces no
        // event.
        QTest::newRow("Esc before the hold drops the press")
            << false << false << false << QList<Move>{{keyDown}, {escape}, {keyUp}} << QStringList{};
    }
    void gestures()
    {
        QFETCH(bool, locked);
        QFETCH(bool, voiceMode);
        QFETCH(bool, speaking);
        QFETCH(QList<Move>, moves);
        QFETCH(QStringList, expected);
        m_bar->setProperty("locked", locked);
        m_bar->setProperty("voiceMode", voiceMode);
        m_bar->setProperty("ttsSpeaking", speaking);
        // Space and Escape go to the focused item, so unlocked rows first give the mic button
        // active focus. Locked rows skip this.
        if (!locked) {
            m_mic->forceActiveFocus();
            QVERIFY(m_mic->hasActiveFocus());
        }
        // The spy watches the gesture's own recordStart so waitHold can tell when the hold has
        // begun.
        QSignalSpy started(m_gesture, &MicGesture::recordStart);
        // Holds the last pointer position, so a release happens where the last press or move left
        // the pointer. That position decides send or cancel.
        QPoint pointer = micPoint(26);
        for (const Move &move : moves) {
            switch (move.step) {
            case press:
                pointer = micPoint(26);
                QTest::mousePress(m_view.get(), Qt::LeftButton, {}, pointer);
                break;
            case moveTo:
                pointer = micPoint(move.y);
                QTest::mouseMove(m_view.get(), pointer);
                break;
            case release: QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, pointer); break;
            case waitHold:
                // If recordStart was already emitted, the count check short-circuits; otherwise
                // this waits up to 5 s for it.
                QVERIFY(started.count() == 1 || started.wait(5000));
                // The press shrinks the button to 0.9; the hold brings it back to full size.
                QTRY_COMPARE(m_mic->scale(), 1.0);
                break;
            // Waits twice the hold delay. Rows where no hold may start (voice mode, locked)
            // therefore prove that nothing fires late.
            case waitPastHold: QTest::qWait(2 * MicGesture::holdDelayMs); break;
            case keyDown: QTest::keyPress(m_view.get(), Qt::Key_Space); break;
            case keyUp: QTest::keyRelease(m_view.get(), Qt::Key_Space); break;
            case escape: QTest::keyClick(m_view.get(), Qt::Key_Escape); break;
            }
        }
        QCOMPARE(m_events, expected);
        // Every sequence, including cancelled and locked ones, must leave the gesture not pressed.
        QVERIFY(!m_gesture->property("pressed").toBool());
    }

    // With cancel armed during a push-to-talk recording the hint asks to let go and the button
    // shows the delete icon on the danger colour; after the release the hint returns.
    void cancelArmedLook()
    {
        QSignalSpy started(m_gesture, &MicGesture::recordStart);
        QTest::mousePress(m_view.get(), Qt::LeftButton, {}, micPoint(26));
        QVERIFY(started.wait(5000));
        // The bar's recording state is an input property, so the test sets it itself once the hold
        // has started.
        m_bar->setProperty("recording", true);
        // Moving 60 px above the top edge is past the cancel line, so cancel is armed while the
        // pointer stays pressed.
        QTest::mouseMove(m_view.get(), micPoint(-60));
        QCOMPARE(textOf("micHint"), QStringLiteral("松开手指取消发送"));
        QCOMPARE(textOf("micIcon"), QStringLiteral("🗑"));
        auto *circle = m_bar->findChild<QQuickItem *>(QStringLiteral("micCircle"));
        const QColor danger = circle->property("color").value<QColor>();
        // The danger colour is compared exactly, component by component.
        QCOMPARE(danger, QColor(0xDC, 0x26, 0x26));
        QVERIFY(m_bar->findChild<QQuickItem *>(QStringLiteral("recordingTitle")));
        QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, micPoint(-60));
        // recording is reset by hand so the idle hint can be checked within this same function.
        m_bar->setProperty("recording", false);
        QCOMPARE(textOf("micHint"), QStringLiteral("长按麦克风说话 · 松开发送 · 上滑取消"));
        // Released at -60, still past the cancel line, so the last recorded event is recordCancel.
        QCOMPARE(m_events.last(), QStringLiteral("recordCancel"));
    }

    void hintLine_data()
    {
        QTest::addColumn<bool>("voiceMode");
        QTest::addColumn<bool>("speaking");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<QString>("hint");
        QTest::newRow("tutor reading") << false << true << false << QStringLiteral("老师正在朗读：点击麦克风可跳过");
        // Speaking takes precedence over voice mode and recording when choosing the hint.
        QTest::newRow("tutor reading beats voice mode") << true << true << true << QStringLiteral("老师正在朗读：点击麦克风可跳过");
        QTest::newRow("voice mode") << true << false << true << QStringLiteral("语音直聊模式：单击麦克风退出");
        // Outside voice mode, recording while speaking shows the push-to-talk hint, not the
        // reading hint.
        QTest::newRow("push-to-talk recording hides the reading hint") << false << true << true << QStringLiteral("长按麦克风说话 · 松开发送 · 上滑取消");
        QTest::newRow("idle") << false << false << false << QStringLiteral("长按麦克风说话 · 松开发送 · 上滑取消");
    }
    void hintLine()
    {
        QFETCH(bool, voiceMode);
        QFETCH(bool, speaking);
        QFETCH(bool, recording);
        QFETCH(QString, hint);
        m_bar->setProperty("voiceMode", voiceMode);
        m_bar->setProperty("ttsSpeaking", speaking);
        m_bar->setProperty("recording", recording);
        QCOMPARE(textOf("micHint"), hint);
    }

    void fieldHint_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("voiceMode");
        QTest::addColumn<QString>("inputHint");
        QTest::addColumn<QString>("shown");
        // A non-empty inputHint is shown even when locked, ahead of the locked and voice-mode
        // placeholders.
        QTest::newRow("given hint wins") << true << false << QStringLiteral("老师思考中，请稍候…") << QStringLiteral("老师思考中，请稍候…");
        QTest::newRow("locked") << true << true << QString() << QStringLiteral("连接中，稍候片刻…");
        QTest::newRow("voice mode") << false << true << QString() << QStringLiteral("语音直聊模式：直接说话即可");
        QTest::newRow("open") << false << false << QString() << QStringLiteral("用英语说点什么，或长按麦克风…");
    }
    void fieldHint()
    {
        QFETCH(bool, locked);
        QFETCH(bool, voiceMode);
        QFETCH(QString, inputHint);
        QFETCH(QString, shown);
        m_bar->setProperty("locked", locked);
        m_bar->setProperty("voiceMode", voiceMode);
        m_bar->setProperty("inputHint", inputHint);
        auto *field = m_bar->findChild<QQuickItem *>(QStringLiteral("answerField"));
        QCOMPARE(field->property("placeholderText").toString(), shown);
        QCOMPARE(field->isEnabled(), !locked);
        // init() does not reset inputHint, so it is cleared here to keep it out of later tests.
        m_bar->setProperty("inputHint", QString());
    }

    // Only spaces: the send button stays disabled and Enter keeps the text; real text is sent
    // trimmed and the field is cleared.
    void fieldSubmitsTrimmedText()
    {
        // userText is a QML signal, so the spy connects by its string signature.
        QSignalSpy typed(m_bar, SIGNAL(userText(QString)));
        auto *field = m_bar->findChild<QQuickItem *>(QStringLiteral("answerField"));
        auto *send = m_bar->findChild<QQuickItem *>(QStringLiteral("sendButton"));
        field->forceActiveFocus();
        typeText(m_view.get(), QStringLiteral("   "));
        QVERIFY(!send->isEnabled());
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(typed.count(), 0);
        QCOMPARE(field->property("text").toString(), QStringLiteral("   "));
        // The text is appended to the three spaces already in the field, making it "   apple ".
        // The row below expects it trimmed to "apple".
        typeText(m_view.get(), QStringLiteral("apple "));
        QVERIFY(send->isEnabled());
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QCOMPARE(typed.count(), 1);
        QCOMPARE(typed.at(0).at(0).toString(), QStringLiteral("apple"));
        QCOMPARE(field->property("text").toString(), QString());
        // Locked: Enter does nothing and the field takes no input.
        m_bar->setProperty("locked", true);
        QVERIFY(!field->isEnabled());
        QVERIFY(!send->isEnabled());
    }
};

// Creates the application object QtTest needs for a QQuickView and runs the slots in declaration
// order.
QTEST_MAIN(TestInputBar)
#include "tst_input_bar.moc"
