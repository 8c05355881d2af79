/*
 * Builds one panel of the views in a named state with sample data, for the gallery and the
 * accessibility tests. build() picks the panel by the state's prefix (controlbar-, workspace,
 * settings-), drives a StandInSession and the QA, transcript, hotkey and config stores into that
 * state, and loads the QML panel with them as initial properties. start() must follow a successful
 * build: it shows the panel, does what needs a live view (dragging, scrolling, opening a menu,
 * recording a shortcut), then emits ready() on the first frame swapped after a 900 ms wait.
 * captureRect() then gives the area to save.
 */
#include "ViewGalleryScenes.h"

#include "ViewTestKit.h"
#include "config/ASRRuntimeConfigStore.h"
#include "core/UserFacingAlert.h"
#include "platform/DesktopSession.h"
#include "qa/QAState.h"
#include "speech/TranscriptModel.h"
#include "views/ControlBarMotion.h"
#include "views/SettingsAccount.h"
#include "views/ShownText.h"
#include "views/ViewsSetup.h"
#include "windows/FloatingPanel.h"
#include "windows/PanelManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QQuickItem>
#include <QScreen>
#include <QSettings>
#include <QTimer>

namespace velnor::test {

// The QA state and transcript model exist before the engine is prepared because the image
// providers are installed with the QA state. Hotkeys and config persist to INI files inside this
// scene's temporary directory, so each scene reads and writes its own settings files.
GalleryScene::GalleryScene()
    : m_qa(std::make_unique<QAState>())
    , m_transcripts(std::make_unique<TranscriptModel>())
{
    // Must precede every loadViewPanel call on this engine, since it adds the import path the
    // panels' QML is found under.
    prepareViewEngine(m_engine);
    installViewImageProviders(m_engine, m_qa.get());
    m_hotkeys = std::make_unique<HotkeyBindings>(
        std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("hotkeys.ini")), QSettings::IniFormat));
    m_config = std::make_unique<ASRRuntimeConfigStore>(
        std::make_unique<QSettings>(m_dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat));
}

GalleryScene::~GalleryScene()
{
    // Removes each of the three names build() can register from the shared manager, which outlives
    // the scene; only one of them was registered by this scene.
    PanelManager::shared().closeAndRemove(QStringLiteral("controlbar"));
    PanelManager::shared().closeAndRemove(QStringLiteral("workspace"));
    PanelManager::shared().closeAndRemove(QStringLiteral("settings"));
    // The panels go before what they show.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool GalleryScene::build(const QString& state, QString* error)
{
    m_state = state;
    // Only "settings-unknown" constructs the session with a value; every other state passes
    // std::nullopt.
    m_session = std::make_unique<StandInSession>(
        state == QLatin1String("settings-unknown") ? std::optional<qint64>(25) : std::nullopt);
    // The same session manager pointer is handed to the control bar and settings panels.
    const QVariant session = QVariant::fromValue(&m_session->manager());
    // Stays true for states that need no session transition, such as idle or the workspace states.
    bool reached = true;
    const QVariant qa = QVariant::fromValue(m_qa.get());
    if (state.startsWith(QLatin1String("controlbar-"))) {
        // Only "controlbar-signedout" is signed out; every other bar state, idle included, passes
        // isLoggedIn true.
        const bool signedIn = state != QLatin1String("controlbar-signedout");
        if (state == QLatin1String("controlbar-recording") ||
            state == QLatin1String("controlbar-collapsed")) {
            // Both states record; "controlbar-collapsed" is only collapsed later, in start(), by
            // dragging the bar.
            reached = m_session->record(3725);
        } else if (state == QLatin1String("controlbar-alert")) {
            reached = m_session->failStart();
        } else if (state == QLatin1String("controlbar-paused")) {
            reached = m_session->pause(1260);
        }
        // A 500 by 56 bar that is not click-through, with the action object the tests spy on for
        // the bar's requests.
        m_panel = loadViewPanel(m_engine, QStringLiteral("controlbar"), QSize(500, 56), false,
                                QStringLiteral("ControlBarWindowView"),
                                {{QStringLiteral("sessionManager"), session},
                                 {QStringLiteral("qaState"), qa},
                                 {QStringLiteral("hotkeys"), QVariant::fromValue(m_hotkeys.get())},
                                 {QStringLiteral("isLoggedIn"), signedIn},
                                 {QStringLiteral("actions"), QVariant::fromValue(&m_barActions)}},
                                error);
        // Placed 120 px below the top-centre frame the manager computes for a 500 by 56 panel.
        if (m_panel)
            m_panel->setPosition(
                PanelManager::shared().frame(PanelPlacement::topCenter(), 500, 56).topLeft() +
                QPoint(0, 120));
        // "controlbar-switch": a sign-in link Velnor did not ask for waits for a yes or no.
        if (m_panel && state == QLatin1String("controlbar-switch")) {
            // The request map carries the link's address and the signed-in address; captureRect()
            // includes this window while it is visible.
            m_panel->rootObject()
                ->findChild<QQuickWindow*>(QStringLiteral("accountSwitchWindow"))
                ->setProperty(
                    "request",
                    QVariantMap{{QStringLiteral("linkEmail"), QStringLiteral("sam@example.com")},
                                {QStringLiteral("currentEmail"), QStringLiteral("alex@example.com")}});
        }
    } else if (state.startsWith(QLatin1String("workspace"))) {
        // "workspace-empty": as a session starts, before anything is heard.
        if (state != QLatin1String("workspace-empty"))
            fillWorkspace();
        // This state gets the three entries of fillWorkspace() and then these three, which have
        // titles and answers but no question body.
        if (state == QLatin1String("workspace-repeats")) {
            // Two screenshots whose question came out the same, and a question asked again.
            for (const char* title :
                 {"Question from the screenshot", "Question from the screenshot", "Two sum"}) {
                // Each entry is driven by the id its own startEntry returns, so equal titles still
                // make separate entries.
                const QUuid id = m_qa->startEntry(QString::fromUtf8(title));
                m_qa->finalizeAnswer(id, QStringLiteral("An answer."));
                m_qa->completeEntry(id);
            }
        }
        // The workspace is the only click-through panel and gets the transcript model instead of
        // the session manager.
        m_panel = loadViewPanel(m_engine, QStringLiteral("workspace"), QSize(900, 520), true,
                                QStringLiteral("WorkspaceWindowView"),
                                {{QStringLiteral("transcripts"), QVariant::fromValue(m_transcripts.get())},
                                 {QStringLiteral("qaState"), qa},
                                 {QStringLiteral("hotkeys"), QVariant::fromValue(m_hotkeys.get())}},
                                error);
        if (m_panel)
            m_panel->setPosition(120, 140);
    } else if (state.startsWith(QLatin1String("settings-"))) {
        // Only "settings-pro" is on the paid plan; every other settings state is free.
        const bool pro = state == QLatin1String("settings-pro");
        // Only "settings-signedout" passes isLoggedIn false.
        const bool signedIn = state != QLatin1String("settings-signedout");
        // "settings-unknown": the backend could not be reached, no billing status was read.
        if (state != QLatin1String("settings-unknown"))
            reached = m_session->setBilling(pro, pro, pro ? 125 : 25);
        // The two pictures show Auto Solve off (free) and on (pro).
        m_config->setAutoSolveEnabled(pro);
        // The stored email source always returns the same sample address, so signed-in states show
        // an account.
        SettingsAccount::Sources sources;
        sources.storedEmail = [] { return std::optional(QStringLiteral("alex@example.com")); };
        sources.siteURL = QStringLiteral("https://velnor.example");
        m_account = std::make_unique<SettingsAccount>(std::move(sources));
        // "settings-desktop": an XWayland session without the desktop's services, as the app lists it.
        QVariantList capabilities;
        if (state == QLatin1String("settings-desktop")) {
            // Each capability becomes a map of display name, whether it works and display detail;
            // every other state passes an empty list.
            for (const DesktopCapability& c : desktopCapabilities(DesktopSessionKind::xwayland))
                capabilities.append(QVariantMap{{QStringLiteral("name"), shownText(c.name)},
                                                {QStringLiteral("works"), c.works},
                                                {QStringLiteral("detail"), shownText(c.detail)}});
        }
        // A 280 by 400 panel carrying the config store, account and settings actions, the last
        // being what the tests spy on.
        m_panel = loadViewPanel(m_engine, QStringLiteral("settings"), QSize(280, 400), false,
                                QStringLiteral("SettingsWindowView"),
                                {{QStringLiteral("sessionManager"), session},
                                 {QStringLiteral("configStore"), QVariant::fromValue(m_config.get())},
                                 {QStringLiteral("account"), QVariant::fromValue(m_account.get())},
                                 {QStringLiteral("hotkeys"), QVariant::fromValue(m_hotkeys.get())},
                                 {QStringLiteral("isLoggedIn"), signedIn},
                                 {QStringLiteral("desktopCapabilities"), capabilities},
                                 {QStringLiteral("actions"), QVariant::fromValue(&m_settingsActions)}},
                                error);
        if (m_panel)
            m_panel->setPosition(200, 100);
    } else {
        *error = QStringLiteral("unknown state: ") + state;
        // Returns before the session check, with the panel never made.
        return false;
    }
    // Checked after loading, so a refused transition reports false even though a panel was made.
    if (!reached) {
        *error = QStringLiteral("the session manager did not reach the state ") + state;
        return false;
    }
    // The QPointer is null when loading failed, so this mirrors loadViewPanel's result.
    return m_panel != nullptr;
}

// Drives an entry through start, question, final answer and completion in that order, each keyed
// by the id startEntry returned; a null body becomes std::nullopt.
void GalleryScene::addEntry(const char* title, const char* body, const char* answer)
{
    const QUuid id = m_qa->startEntry(QString::fromUtf8(title));
    m_qa->updateQuestion(id, QString::fromUtf8(title),
                         body ? std::optional(QString::fromUtf8(body)) : std::nullopt);
    m_qa->finalizeAnswer(id, QString::fromUtf8(answer));
    m_qa->completeEntry(id);
}

// Adds five finished lines alternating the speaker and the mic, one unfinished mic line, then
// three answered questions with "Two sum" added last.
void GalleryScene::fillWorkspace()
{
    // A user whose language is Chinese is shown a meeting held in Chinese.
    if (QLocale().language() == QLocale::Chinese) {
        fillChineseWorkspace();
        return;
    }
    // The true argument marks each line as final.
    const auto line = [this](TranscriptSource source, const char* text) {
        m_transcripts->applyResult(QString::fromUtf8(text), source, true);
    };
    line(TranscriptSource::speaker, "Thanks for joining. Let's start with a warm-up question.");
    line(TranscriptSource::mic, "Sure, happy to.");
    line(TranscriptSource::speaker,
         "How would you find two numbers in an array that add up to a target, and what is the complexity?");
    line(TranscriptSource::mic, "I would use a hash map from value to index, so one pass is enough.");
    line(TranscriptSource::speaker, "Good. And how do you reverse a linked list in place?");
    // Passed as not final, so the transcript ends on a line still being heard.
    m_transcripts->applyResult(QStringLiteral("Let me think about the pointers for a second"),
                               TranscriptSource::mic, false);

    addEntry("Tell me about yourself", nullptr,
             "Lead with your current role, one project you are proud of, and why "
             "this team.");
    addEntry("Reverse a linked list", "How do you reverse a singly linked list in place?",
             "Walk the list once and turn each next pointer around, keeping the previous node.");
    // The answer uses bold, inline code, a list, emphasis and a fenced Python block, so the code
    // block and Markdown rendering have content to show.
    addEntry("Two sum", "Find two numbers in an array that add up to a target; what is the complexity?",
             "Keep a **hash map** from value to index. For each number `n`:\n\n"
             "- look up `target - n`; if it is there, you have the pair\n"
             "- otherwise store `n` with its index\n\n"
             "One pass: *O(n)* time and O(n) space.\n\n```python\ndef two_sum(nums, target):\n"
             "    seen = {}\n    for i, n in enumerate(nums):\n        if target - n in seen:\n"
             "            return seen[target - n], i\n        seen[n] = i\n    return None\n```");
}

// The same shape as fillWorkspace(): five final lines, one partial mic line and three entries, the
// last with Markdown and the same Python block.
void GalleryScene::fillChineseWorkspace()
{
    const auto line = [this](TranscriptSource source, const char* text) {
        m_transcripts->applyResult(QString::fromUtf8(text), source, true);
    };
    line(TranscriptSource::speaker, "感谢参加面试。我们先从一个热身问题开始。");
    line(TranscriptSource::mic, "好的，没问题。");
    line(TranscriptSource::speaker, "如何在数组中找出和为目标值的两个数？时间复杂度是多少？");
    line(TranscriptSource::mic, "我会用哈希表记录每个值的下标，遍历一次就够了。");
    line(TranscriptSource::speaker, "很好。那如何原地反转一个链表？");
    m_transcripts->applyResult(QString::fromUtf8("让我想一下指针怎么处理"), TranscriptSource::mic, false);

    addEntry("请做个自我介绍", nullptr,
             "先讲你目前的职位，再讲一个你引以为豪的项目，最后说说为什么想加入这个团队。");
    addEntry("反转链表", "如何原地反转一个单链表？",
             "遍历一次链表，把每个节点的 next 指针反过来，同时记住前一个节点。");
    addEntry("两数之和", "在数组中找出和为目标值的两个数，时间复杂度是多少？",
             "用一个**哈希表**记录值到下标的映射。对每个数 `n`：\n\n"
             "- 查找 `target - n`；如果存在，就找到了这一对\n"
             "- 否则把 `n` 和它的下标存进去\n\n"
             "只需遍历一次：时间 *O(n)*，空间 O(n)。\n\n```python\ndef two_sum(nums, target):\n"
             "    seen = {}\n    for i, n in enumerate(nums):\n        if target - n in seen:\n"
             "            return seen[target - n], i\n        seen[n] = i\n    return None\n```");
}

// Needs a successful build(), since m_panel is dereferenced at once.
void GalleryScene::start()
{
    m_panel->show();
    if (m_state == QLatin1String("controlbar-collapsed")) {
        // Drag the bar up against the top of the work area and let go.
        auto* motion = m_panel->rootObject()->findChild<ControlBarMotion*>();
        // The grip is the bar's centre: 500 / 2 = 250 across and 56 / 2 = 28 down from its
        // top-left.
        const QPointF grip = QPointF(m_panel->position()) + QPointF(250, 28);
        const qreal top = m_panel->screen()->availableGeometry().top();
        motion->press(grip);
        motion->move(grip + QPointF(0, -10));
        // Moves the grip up by the bar's distance from the work area's top, less 20 px: a bar at y
        // 200 with the top at 0 takes the grip from 228 to 48.
        motion->move(QPointF(grip.x(), grip.y() - (m_panel->y() - top) + 20));
        motion->release();
    }
    if (m_state == QLatin1String("workspace-copied")) {
        // Sets the code block's copied flag directly instead of clicking its copy button.
        findItem(m_panel->rootObject(), QStringLiteral("codeBlock"))->setProperty("justCopied", true);
    } else if (m_state == QLatin1String("settings-menu")) {
        QObject* menu = findItem(m_panel->rootObject(), QStringLiteral("languageMenu"))
                            ->findChild<QObject*>(QStringLiteral("choiceMenu"));
        // The menu is the choiceMenu inside the languageMenu item, opened through its QML open
        // method.
        QMetaObject::invokeMethod(menu, "open");
    } else if (m_state == QLatin1String("settings-scrolled") ||
               m_state == QLatin1String("settings-desktop")) {
        QQuickItem* body = findItem(m_panel->rootObject(), QStringLiteral("settingsBody"));
        // Scrolls to the very end: with a content height of 900 and a view 400 high, contentY
        // becomes 500.
        body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
    } else if (m_state == QLatin1String("settings-shortcuts")) {
        // One row rebound, one waiting for its keys, one refused and one held by another program.
        m_hotkeys->setChord(HotkeyBindings::Action::moveWorkspaceLeft, {Qt::Key_F9, Qt::MetaModifier});
        m_hotkeys->startRecording(QStringLiteral("toggleQA"));
        m_hotkeys->setHeldElsewhere({{Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier}});
        m_hotkeys->setChord(HotkeyBindings::Action::solve,
                            {Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier});
        // Scrolls so the screenshot shortcut row sits 40 px below the view's top, mapped into the
        // flickable's content coordinates; the timer repeats this with 30 px.
        QQuickItem* body = findItem(m_panel->rootObject(), QStringLiteral("settingsBody"));
        QQuickItem* row = findItem(m_panel->rootObject(), QStringLiteral("shortcut_screenshot"));
        body->setProperty(
            "contentY", row->mapToItem(body->property("contentItem").value<QQuickItem*>(), {0, 0}).y() - 40);
    }
    // Let animations and the first frames settle before the screen is read.
    QTimer::singleShot(900, this, [this] {
        // Redone here because the rows' positions are only final after layout.
        if (m_state == QLatin1String("settings-shortcuts")) {
            // Scrolled to the shortcuts once the rows are laid out.
            QQuickItem* body = findItem(m_panel->rootObject(), QStringLiteral("settingsBody"));
            QQuickItem* row = findItem(m_panel->rootObject(), QStringLiteral("shortcut_screenshot"));
            const auto* content = body->property("contentItem").value<QQuickItem*>();
            body->setProperty("contentY", row->mapToItem(content, {0, 0}).y() - 30);
        }
        // A single-shot connection, so ready() is emitted once, on the first frame swapped after
        // this point.
        connect(m_panel, &QQuickWindow::frameSwapped, this, &GalleryScene::ready, Qt::SingleShotConnection);
        // Both update requests ask for a new frame, so frameSwapped follows even when nothing on
        // screen changed.
        m_panel->contentItem()->update();
        m_panel->update();
    });
}

QRect GalleryScene::captureRect() const
{
    // The panel's geometry, joined with the frame of each named child window that is currently
    // visible.
    QRect frame = m_panel->geometry();
    // An alert or a question shows beside the bar: both are in the picture.
    for (const char* name : {"alertWindow", "accountSwitchWindow"}) {
        if (auto* dialog = m_panel->rootObject()->findChild<QQuickWindow*>(QLatin1String(name));
            dialog && dialog->isVisible())
            frame = frame.united(dialog->frameGeometry());
    }
    // Adds a 24 px margin on every side, then clips to the panel's screen: a 500 by 56 bar at
    // (710, 120) gives (686, 96) at 548 by 104.
    return frame.adjusted(-24, -24, 24, 24).intersected(m_panel->screen()->geometry());
}

} // namespace velnor::test
