// The panels as assistive technology sees them, in process: every control in every main state has a role and
// a name, the names users look for are there, and pressing a control through accessibility does what a click
// does.
#include "ViewGalleryScenes.h"
#include "ViewTestKit.h"
#include "WindowTestKit.h"
#include "config/ASRRuntimeConfigStore.h"
#include "qa/QAState.h"
#include "speech/TranscriptModel.h"
#include "windows/FloatingPanel.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QSignalSpy>

using namespace velnor;

namespace {

// The roles of what a user operates.
bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::ComboBox:
        return true;
    default:
        return false;
    }
}

QList<QAccessibleInterface*> shownControls(QWindow* window)
{
    const QList<QAccessibleInterface*> all = test::shownAccessibleTree(window);
    QList<QAccessibleInterface*> controls;
    for (QAccessibleInterface* iface : all) {
        if (isControl(iface->role()))
            controls.append(iface);
    }
    return controls;
}

QString describe(const QList<QAccessibleInterface*>& controls)
{
    QStringList lines;
    for (QAccessibleInterface* c : controls)
        lines.append(QStringLiteral("%1 \"%2\"").arg(int(c->role())).arg(c->text(QAccessible::Name)));
    return lines.join(QStringLiteral(", "));
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<test::GalleryScene> m_scene;

    // Builds the scene and waits until it is on screen and settled.
    void show(const QString& state)
    {
        m_scene = std::make_unique<test::GalleryScene>();
        QString error;
        QVERIFY2(m_scene->build(state, &error), qPrintable(error));
        QSignalSpy ready(m_scene.get(), &test::GalleryScene::ready);
        m_scene->start();
        QVERIFY(ready.wait());
    }
    QQuickItem* root() const { return m_scene->panel()->rootObject(); }
    QAccessibleInterface* control(const QString& name, QWindow* window = nullptr) const
    {
        const auto controls = shownControls(window ? window : m_scene->panel());
        for (QAccessibleInterface* c : controls) {
            if (c->text(QAccessible::Name) == name)
                return c;
        }
        return nullptr;
    }
    // Presses the named control as assistive technology does.
    void press(const QString& name, QWindow* window = nullptr)
    {
        QAccessibleInterface* c = control(name, window);
        QVERIFY2(c, qPrintable(name + QStringLiteral(" among: ") +
                               describe(shownControls(window ? window : m_scene->panel()))));
        QVERIFY(c->actionInterface());
        QVERIFY(c->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        c->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    void click(const QString& name)
    {
        QAccessibleInterface* c = control(name);
        QVERIFY(c);
        auto* item = qobject_cast<QQuickItem*>(c->object());
        QVERIFY(item);
        // A control scrolled out of its view is scrolled in first, as the user would.
        for (QQuickItem* a = item->parentItem(); a; a = a->parentItem()) {
            if (a->inherits("QQuickFlickable")) {
                const qreal top = item->mapToItem(a, QPointF(0, 0)).y();
                if (top < 0 || top + item->height() > a->height())
                    a->setProperty("contentY", a->property("contentY").toReal() + top);
                break;
            }
        }
        QVERIFY(test::clickCentre(m_scene->panel(), item));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!test::onX11())
            QSKIP("needs the test X server (DISPLAY)");
        // What an assistive technology does on connecting: the controls fill in what they tell it.
        QAccessible::setActive(true);
    }
    void init() { QTest::failOnWarning(QRegularExpression("qrc:/qt/qml/Velnor/Views/")); }
    void cleanup() { m_scene.reset(); }

    // Every control shown has a name; the ones users look for are there, the ones that do not belong to the
    // state are not, and no two controls share a name.
    void namedControls_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        const QStringList bar{"Close", "Settings", "Show or hide the workspace"};
        QTest::newRow("control bar, signed out")
            << "controlbar-signedout" << bar + QStringList{"Log In", "Start Interview"}
            << QStringList{"Pause", "Continue", "Done", "Screenshot", "Solve"};
        QTest::newRow("control bar, idle") << "controlbar-idle" << bar + QStringList{"Start Interview"}
                                           << QStringList{"Log In", "Pause", "Done", "Screenshot"};
        QTest::newRow("control bar, recording")
            << "controlbar-recording" << bar + QStringList{"Pause", "Done", "Screenshot", "Solve"}
            << QStringList{"Log In", "Start Interview", "Continue"};
        QTest::newRow("control bar, paused")
            << "controlbar-paused" << bar + QStringList{"Continue", "Done", "Screenshot", "Solve"}
            << QStringList{"Pause", "Start Interview"};
        // Collapsed, the bar shows only the timer: it is dragged, not pressed.
        QTest::newRow("control bar, collapsed")
            << "controlbar-collapsed" << QStringList{} << bar + QStringList{"Pause", "Done"};
        QTest::newRow("workspace")
            << "workspace"
            << QStringList{"Transcript", "Q&A",      "Tell me about yourself", "Reverse a linked list",
                           "Two sum",    "Copy Code"}
            << QStringList{};
        const QStringList settings{"Close",      "Meeting Language", "Code Language",
                                   "Auto Solve", "Help Center",      "Terms & Privacy"};
        QTest::newRow("settings, free plan")
            << "settings-free" << settings + QStringList{"Upgrade to Pro", "Copy Referral Link", "Log Out"}
            << QStringList{"Manage Subscription"};
        QTest::newRow("settings, pro plan")
            << "settings-pro"
            << settings + QStringList{"Manage Subscription", "Copy Referral Link", "Log Out"}
            << QStringList{"Upgrade to Pro"};
        QTest::newRow("settings, signed out")
            << "settings-signedout" << settings
            << QStringList{"Log Out", "Copy Referral Link", "Upgrade to Pro", "Manage Subscription"};
        // The shortcut rows, each with its reset, one of them recording.
        QTest::newRow("settings, shortcuts")
            << "settings-shortcuts"
            << QStringList{"Solve from Screenshot: Ctrl+Shift+H", "Reset Move Workspace Left",
                           "Show/Hide Q&A: press the new keys"}
            << QStringList{};
        // The open language menu: each language is an item that can be chosen.
        QTest::newRow("settings, language menu")
            << "settings-menu" << QStringList{"English", "Arabic"} << QStringList{};
    }
    void namedControls()
    {
        QFETCH(QString, state);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        show(state);
        const QList<QAccessibleInterface*> controls = shownControls(m_scene->panel());
        const QString all = describe(controls);
        QStringList names;
        for (QAccessibleInterface* c : controls) {
            const QString name = c->text(QAccessible::Name);
            QVERIFY2(!name.trimmed().isEmpty(),
                     qPrintable(QStringLiteral("a control without a name: ") + all));
            QVERIFY2(!names.contains(name), qPrintable(QStringLiteral("two controls named ") + name));
            names.append(name);
            QVERIFY2(c->actionInterface() && c->actionInterface()->actionNames().contains(
                                                 QAccessibleActionInterface::pressAction()),
                     qPrintable(name + QStringLiteral(" cannot be pressed")));
        }
        for (const QString& name : present)
            QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" missing from: ") + all));
        for (const QString& name : absent)
            QVERIFY2(!names.contains(name), qPrintable(name + QStringLiteral(" shown in: ") + all));
    }

    // Pressing a control through accessibility and clicking it do the same: the panel's request to the
    // application, or the session manager's action.
    void pressIsAClick_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<QString>("call");
        QTest::newRow("log in") << "controlbar-signedout"
                                << "Log In" << QByteArray(SIGNAL(loginRequested())) << QString();
        QTest::newRow("settings") << "controlbar-idle"
                                  << "Settings" << QByteArray(SIGNAL(settingsRequested())) << QString();
        QTest::newRow("close the bar") << "controlbar-idle"
                                       << "Close" << QByteArray(SIGNAL(closeRequested())) << QString();
        QTest::newRow("show or hide")
            << "controlbar-idle"
            << "Show or hide the workspace" << QByteArray(SIGNAL(showHideRequested())) << QString();
        QTest::newRow("screenshot") << "controlbar-recording"
                                    << "Screenshot" << QByteArray(SIGNAL(screenshotRequested())) << QString();
        QTest::newRow("solve") << "controlbar-recording"
                               << "Solve" << QByteArray(SIGNAL(solveRequested())) << QString();
        QTest::newRow("start") << "controlbar-idle"
                               << "Start Interview" << QByteArray() << "start";
        QTest::newRow("pause") << "controlbar-recording"
                               << "Pause" << QByteArray() << "pause";
        QTest::newRow("continue") << "controlbar-paused"
                                  << "Continue" << QByteArray() << "resume";
        QTest::newRow("done") << "controlbar-paused"
                              << "Done" << QByteArray() << "end";
        QTest::newRow("close the settings") << "settings-free"
                                            << "Close" << QByteArray(SIGNAL(closeRequested())) << QString();
        QTest::newRow("log out") << "settings-free"
                                 << "Log Out" << QByteArray(SIGNAL(logoutRequested())) << QString();
    }
    void pressIsAClick()
    {
        QFETCH(QString, state);
        QFETCH(QString, name);
        QFETCH(QByteArray, signal);
        QFETCH(QString, call);
        show(state);
        std::unique_ptr<QSignalSpy> spy;
        if (!signal.isEmpty())
            spy = std::make_unique<QSignalSpy>(state.startsWith(QLatin1String("settings"))
                                                   ? static_cast<QObject*>(&m_scene->settingsActions())
                                                   : &m_scene->barActions(),
                                               signal.constData());
        const auto count = [&] {
            return spy ? int(spy->count()) : int(m_scene->session().calls().count(call));
        };
        press(name);
        QTRY_COMPARE(count(), 1);
        // A session action moves the session on: the click is tried on the same state anew.
        if (!spy)
            show(state);
        click(name);
        QTRY_COMPARE(count(), spy ? 2 : 1);
    }

    // A disabled control ignores a press as it ignores a click.
    void disabledControlsIgnorePresses()
    {
        show("controlbar-signedout");
        press("Start Interview");
        click("Start Interview");
        QCoreApplication::processEvents();
        QVERIFY(m_scene->session().calls().isEmpty());
    }

    void workspaceControls()
    {
        show("workspace");
        QQuickItem* workspace = test::findItem(root(), "workspaceView");
        QAccessibleInterface* transcriptTab = control("Transcript");
        QVERIFY(transcriptTab);
        QCOMPARE(transcriptTab->role(), QAccessible::PageTab);
        QVERIFY(transcriptTab->state().selected);
        // The tabs show and hide their panes.
        press("Transcript");
        QVERIFY(!workspace->property("showTranscript").toBool());
        QVERIFY(!control("Transcript")->state().selected);
        press("Q&A");
        QVERIFY(workspace->property("showQA").toBool());
        press("Transcript");
        QVERIFY(workspace->property("showTranscript").toBool());
        // A question row selects its question.
        QCOMPARE(m_scene->qaState().selectedIndex(), 2);
        press("Tell me about yourself");
        QCOMPARE(m_scene->qaState().selectedIndex(), 0);
        QTRY_VERIFY(control("Tell me about yourself")->state().selected);
        QVERIFY(!control("Two sum")->state().selected);
    }

    // What the workspace shows is read in the order it is shown: each transcript line with who said it, the
    // questions, then the selected answer's title, its prose as plain text and its code.
    void workspaceContentIsReadInOrder()
    {
        show("workspace");
        const QList<QAccessibleInterface*> all = test::shownAccessibleTree(m_scene->panel());
        QStringList read;
        for (QAccessibleInterface* iface : all) {
            QString said = iface->text(QAccessible::Name);
            QAccessibleTextInterface* text = iface->textInterface();
            if (text && text->characterCount() > 0)
                said += QStringLiteral(" | ") + text->text(0, text->characterCount());
            read.append(said);
        }
        const auto at = [&read](const QString& start) {
            for (int i = 0; i < read.size(); ++i) {
                if (read.at(i).startsWith(start))
                    return i;
            }
            return -1;
        };
        // Every line of the transcript, in the transcript's order, before the questions.
        QStringList lines;
        for (const TranscriptMessage& line : m_scene->transcripts().lines())
            lines.append((line.source == TranscriptSource::mic ? QStringLiteral("You: ")
                                                               : QStringLiteral("Other party: ")) +
                         line.content);
        QStringList readLines;
        for (const QString& said : std::as_const(read)) {
            if (said.startsWith(QLatin1String("You: ")) || said.startsWith(QLatin1String("Other party: ")))
                readLines.append(said);
        }
        QCOMPARE(readLines, lines);
        const int lastLine = at(lines.constLast());
        const int question = at("Tell me about yourself");
        const int prose = at("Keep a hash map from value to index.");
        const int code = at("Code | def two_sum(nums, target):");
        QVERIFY2(lastLine >= 0 && question > lastLine && prose > question && code > prose,
                 qPrintable(read.join(QLatin1Char('\n'))));
        // The prose is read as text, never as the markup it is drawn from.
        QVERIFY(!read.at(prose).contains(QLatin1Char('<')));
        QVERIFY(read.at(prose).contains(QStringLiteral("One pass: O(n) time")));
        // The answer's title is a heading after the list's row of the same name.
        int heading = -1;
        for (int i = question; i < all.size(); ++i) {
            if (all.at(i)->role() == QAccessible::Heading)
                heading = i;
        }
        QVERIFY(heading > question && heading < prose);
        QCOMPARE(all.at(heading)->text(QAccessible::Name), QStringLiteral("Two sum"));
    }

    // A line heard to its end and a finished answer are told as notifications that appear, which screen
    // readers speak without the panel taking focus; a partial line is not told.
    void newLinesAndAnswersAreAnnounced()
    {
        show("workspace");
        // What a screen reader is told: each notification as it appears (the accessibility bridge sends
        // "showing" for it), by its accessible name.
        QStringList told;
        for (const char* name : {"lineAnnouncer", "answerAnnouncer"}) {
            QQuickItem* announcer = test::findItem(root(), QString::fromLatin1(name));
            QVERIFY(announcer);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(announcer);
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Notification);
            connect(announcer, &QQuickItem::visibleChanged, this, [announcer, iface, &told] {
                if (announcer->isVisible())
                    told.append(iface->text(QAccessible::Name));
            });
        }

        TranscriptModel& transcripts = m_scene->transcripts();
        transcripts.applyResult(QStringLiteral("What is a"), TranscriptSource::speaker, false);
        QCOMPARE(told, QStringList());
        transcripts.applyResult(QStringLiteral("What is a deadlock?"), TranscriptSource::speaker, true);
        transcripts.applyResult(QStringLiteral("Let me explain."), TranscriptSource::mic, true);
        QCOMPARE(told, (QStringList{"Other party: What is a deadlock?", "You: Let me explain."}));

        told.clear();
        QAState& qa = m_scene->qaState();
        QUuid id = qa.startEntry(QStringLiteral("What is a deadlock?"));
        qa.appendDelta(id, QStringLiteral("Two threads"));
        QCOMPARE(told, QStringList());
        qa.finalizeAnswer(id, QStringLiteral("Two threads each wait for the other."));
        qa.completeEntry(id);
        id = qa.startEntry(QStringLiteral("And a livelock?"));
        qa.markFailed(id, QStringLiteral("The answer service is unreachable"));
        QCOMPARE(told, (QStringList{"Answer ready: What is a deadlock?",
                                    "Answer failed: The answer service is unreachable"}));
    }

    void settingsControls()
    {
        show("settings-free");
        ASRRuntimeConfigStore& store = m_scene->configStore();
        QAccessibleInterface* autoSolve = control("Auto Solve");
        QVERIFY(autoSolve);
        QCOMPARE(autoSolve->role(), QAccessible::CheckBox);
        const bool before = store.autoSolveEnabled();
        press("Auto Solve");
        QCOMPARE(store.autoSolveEnabled(), !before);
        QCOMPARE(control("Auto Solve")->state().checked, !before);
        press("Auto Solve");
        QCOMPARE(store.autoSolveEnabled(), before);

        // The language menu opens; its items are the languages, the current one checked; pressing one
        // chooses it.
        QCOMPARE(control("Meeting Language")->text(QAccessible::Description), "Chinese");
        press("Meeting Language");
        QTRY_VERIFY(control("English"));
        QCOMPARE(control("English")->role(), QAccessible::MenuItem);
        QVERIFY(control("Chinese")->state().checked);
        QVERIFY(!control("English")->state().checked);
        press("English");
        QCOMPARE(store.runtimeConfig().sourceLanguage, "en");
        QTRY_VERIFY(!control("German"));
        QCOMPARE(control("Meeting Language")->text(QAccessible::Description), "English");
        // Chosen by clicks, one after the other: only the current language carries the check mark.
        for (const char* language : {"German", "French"}) {
            press("Meeting Language");
            QTRY_VERIFY(control(language));
            click(language);
            QTRY_VERIFY(!control("Korean"));
        }
        QCOMPARE(store.runtimeConfig().sourceLanguage, "fr");
        press("Meeting Language");
        QTRY_VERIFY(control("Korean"));
        QStringList checked;
        for (QAccessibleInterface* c : shownControls(m_scene->panel())) {
            if (c->role() == QAccessible::MenuItem && c->state().checked)
                checked.append(c->text(QAccessible::Name));
        }
        QCOMPARE(checked, QStringList{"French"});
    }

    // Every word a panel shows is at least 11 px high, also where a label shrinks to fit (the bar's "l|ı"
    // and "▶" are drawn marks, not words).
    void noTextUnder11Pixels_data()
    {
        QTest::addColumn<QString>("state");
        for (const char* state : {"controlbar-signedout", "controlbar-idle", "controlbar-recording",
                                  "controlbar-paused", "workspace", "settings-free", "settings-pro"})
            QTest::newRow(state) << state;
    }
    void noTextUnder11Pixels()
    {
        QFETCH(QString, state);
        show(state);
        QStringList small;
        QList<QQuickItem*> items{m_scene->panel()->contentItem()};
        while (!items.isEmpty()) {
            QQuickItem* item = items.takeLast();
            if (!item->isVisible())
                continue;
            items.append(item->childItems());
            if (qstrcmp(item->metaObject()->className(), "QQuickText") != 0 ||
                item->objectName() == "glyph" || item->property("text").toString().isEmpty())
                continue;
            const int size = item->property("font").value<QFont>().pixelSize();
            const bool fits = item->property("fontSizeMode").toInt() != 0;
            const int least = fits ? std::min(size, item->property("minimumPixelSize").toInt()) : size;
            if (least < 11)
                small.append(
                    QStringLiteral("\"%1\" %2 px").arg(item->property("text").toString()).arg(least));
        }
        QVERIFY2(small.isEmpty(), qPrintable(small.join(", ")));
    }

    // The session alert's own window: "OK" dismisses the alert.
    void alertOK()
    {
        show("controlbar-alert");
        auto* alert = root()->findChild<QQuickWindow*>("alertWindow");
        QVERIFY(alert);
        QTRY_VERIFY(alert->isExposed());
        press("OK", alert);
        QVERIFY(!m_scene->session().manager().pendingAlert());
        QTRY_VERIFY(!alert->isVisible());
    }
};

VELNOR_WINDOW_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
