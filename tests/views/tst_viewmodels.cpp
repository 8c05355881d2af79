// The views' small C++ models without a screen: the selected answer following a streamed entry, the
// thumbnail provider serving only the preview on show, the bar's motion without its panel, and the
// settings account's ways out with a broken site URL.
#include "platform/BrowserLauncher.h"
#include "qa/QAState.h"
#include "views/ControlBarMotion.h"
#include "views/SelectedAnswer.h"
#include "views/SettingsAccount.h"
#include "views/ThumbnailImageProvider.h"
#include "windows/PanelManager.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTest>

using namespace velnor;

class TestViewModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selectedAnswerFollowsTheEntry()
    {
        QAState qa;
        SelectedAnswer selected;
        selected.setModel(qa.entryModel());
        QVERIFY(!selected.present());

        const QUuid id = qa.startEntry("Answering...");
        selected.setIndex(qa.selectedIndex());
        QVERIFY(selected.present());
        QCOMPARE(selected.title(), "Answering...");
        QSignalSpy changes(&selected, &SelectedAnswer::contentChanged);
        qa.updateQuestion(id, "Two sum", QString("Two sum"));
        QCOMPARE(selected.title(), "Two sum");
        QCOMPARE(selected.questionBody(), ""); // the body only repeats the title
        qa.appendDelta(id, "Use a hash ");
        qa.appendDelta(id, "map.");
        QCOMPARE(selected.answerText(), "Use a hash map.");
        qa.finalizeAnswer(id, "Use a hash map.\n\n```python\nseen = {}\n```");
        qa.completeEntry(id);
        QVERIFY(selected.hasCode());
        QCOMPARE(selected.codeBlock(), "seen = {}");
        QVERIFY(changes.count() >= 3);

        // Out of range, emptied, or without a model: nothing is selected.
        selected.setIndex(5);
        QVERIFY(!selected.present());
        selected.setIndex(0);
        QVERIFY(selected.present());
        qa.reset();
        QVERIFY(!selected.present());
        qa.startEntry("Next");
        QVERIFY(selected.present());
        selected.setModel(nullptr);
        QVERIFY(!selected.present());
        QCOMPARE(selected.title(), "");
    }

    void selectedAnswerSurvivesItsModel()
    {
        SelectedAnswer selected;
        {
            QAState qa;
            qa.startEntry("Question");
            selected.setModel(qa.entryModel());
            QVERIFY(selected.present());
        }
        QVERIFY(!selected.present());
        QVERIFY(!selected.model());
    }

    void thumbnailProviderServesOnlyThePreviewOnShow()
    {
        QAState qa;
        ThumbnailImageProvider provider(&qa);
        QSize size;
        QVERIFY(provider.requestImage("anything", &size, {}).isNull());

        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        qa.showThumbnail(png, std::chrono::seconds(30));
        QVERIFY(qa.thumbnailPreview());
        const QString key = qa.thumbnailPreview()->key();
        QCOMPARE(provider.requestImage(key, &size, {}).size(), QSize(400, 200));
        QCOMPARE(size, QSize(400, 200));
        QCOMPARE(provider.requestImage(key, &size, QSize(100, 100)).size(), QSize(100, 50));

        // A newer preview replaces it; bytes that are no image change nothing.
        qa.showThumbnail(png, std::chrono::seconds(30));
        QVERIFY(provider.requestImage(key, &size, {}).isNull());
        const QString newer = qa.thumbnailPreview()->key();
        qa.showThumbnail("not an image", std::chrono::seconds(30));
        QCOMPARE(qa.thumbnailPreview()->key(), newer);
        qa.reset();
        QVERIFY(provider.requestImage(newer, &size, {}).isNull());
        QCOMPARE(size, QSize(0, 0));
        // The cancelled hide timers end on the next turns of the event loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void motionWithoutItsPanelDoesNothing()
    {
        PanelManager panels;
        ControlBarMotion motion(&panels, nullptr);
        motion.press({100, 100});
        motion.move({200, 200});
        motion.release();
        QVERIFY(!motion.isDragging());
        QVERIFY(!motion.isCollapsed());
        QCOMPARE(motion.snapEdge(), SnapEdge::None);
    }

    void settingsAccountWithABrokenSite()
    {
        struct Browser : BrowserLauncher {
            bool openUrl(const QUrl& url) override
            {
                opened.append(url);
                return true;
            }
            QList<QUrl> opened;
        } browser;
        SettingsAccount::Sources sources;
        sources.browser = &browser;
        sources.siteURL = "not a url";
        SettingsAccount account(std::move(sources));
        QVERIFY(!account.openSitePage("/help"));
        QVERIFY(browser.opened.isEmpty());
        QVERIFY(!account.copyReferralLink()); // nothing loaded
        // Loading with no sources at all finishes and changes nothing.
        QSignalSpy loaded(&account, &SettingsAccount::loaded);
        account.load();
        QVERIFY(loaded.count() == 1 || loaded.wait());
        QCOMPARE(account.email(), "");
        QVERIFY(!account.hasReferralCode());
    }
};

QTEST_GUILESS_MAIN(TestViewModels)
#include "tst_viewmodels.moc"
