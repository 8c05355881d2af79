// The views' rules as tables: the control bar's width classes, timer and snapping,
// the settings' language names and balance, and the question selection.
#include "views/AnswerProse.h"
#include "views/AppIcon.h"
#include "views/ControlBarRules.h"
#include "views/QuestionSelection.h"
#include "views/SceneGraphChoice.h"
#include "views/SettingsRules.h"
#include "views/ViewRules.h"
#include "views/WorkspaceRules.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>

using namespace velnor;

namespace {

// A document that notes every picture or style sheet its text asks for instead of loading it.
class RecordingDocument : public QTextDocument {
public:
    // Each URL that layout asked the document to load, in request order; every answerProse row
    // expects this list to stay empty.
    QList<QUrl> requested;

protected:
    // QTextDocument calls this hook for resources its text refers to, such as images. The override
    // records the URL and returns an empty QVariant, so nothing is fetched.
    QVariant loadResource(int, const QUrl& name) override
    {
        requested.append(name);
        return {};
    }
};

// The prose's rich text read back as the answer pane's text item reads it.
struct ShownProse {
    // Parses the HTML the way the answer pane's text item would, so the checks below see the
    // formats and blocks that pane would show.
    explicit ShownProse(const QString& html)
    {
        doc.setHtml(html);
        // Laying the text out is when pictures would be fetched.
        doc.setTextWidth(300);
        // Asking for the size forces a layout at the 300 px width set above. Any image reference
        // would reach loadResource here, and `requested` would then be non-empty.
        doc.size();
    }

    // The format of the first character of the first place the word is shown.
    QTextCharFormat charFormat(const QString& word) const
    {
        // find returns a cursor that selects the first match. If there is no match the cursor is
        // null, and a default format comes back whose weight, italics, colours and families are
        // all unset.
        QTextCursor cursor = doc.find(word);
        if (cursor.isNull())
            return {};
        // QTextCursor::charFormat gives the format of the character before the cursor. Moving one
        // past the start of the match therefore reads the word's first character, not the text
        // before it.
        cursor.setPosition(cursor.selectionStart() + 1);
        return cursor.charFormat();
    }
    // The block that holds the word's first match. The list, margin and line-spacing checks read
    // their block format from it.
    QTextBlock block(const QString& word) const { return doc.find(word).block(); }

    // Declared as the recording subclass, so each test can read both the laid-out text and the
    // URLs it requested.
    RecordingDocument doc;
};

} // namespace

// Table-driven checks of the views' pure rules. answerProse needs a QGuiApplication for fonts,
// which is why main below is written by hand.
class TestViewRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the markdown, the plain text expected after rendering, a word to probe, and
    // the look that word must have. The tag "plain" means no emphasis, code, list, quote or
    // heading styling.
    void answerProse_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("look");
        QTest::newRow("bold") << "Use **a hash map** here."
                              << "Use a hash map here."
                              << "hash"
                              << "bold";
        QTest::newRow("italics") << "It is *linear*."
                                 << "It is linear."
                                 << "linear"
                                 << "italic";
        QTest::newRow("inline code") << "Call `seen.get(x)` once."
                                     << "Call seen.get(x) once."
                                     << "seen"
                                     << "code";
        QTest::newRow("bullet list") << "Steps:\n\n- walk\n- turn"
                                     << "Steps:\nwalk\nturn"
                                     << "turn"
                                     << "bullets";
        QTest::newRow("numbered list") << "1. walk\n2. turn"
                                       << "walk\nturn"
                                       << "turn"
                                       << "numbers";
        QTest::newRow("nested list") << "- a\n  - inner\n- b"
                                     << "a\ninner\nb"
                                     << "inner"
                                     << "nested";
        // The bold inside the quote does not change the look under test: "devstack" is probed only
        // for the quote's margin and text colour, and "Then" must fall back to body text.
        QTest::newRow("quote") << "> **Offline demo answer** from the devstack\n\nThen this."
                               << "Offline demo answer from the devstack\nThen this."
                               << "devstack"
                               << "quote";
        QTest::newRow("heading") << "### Complexity\nO(n) time."
                                 << "Complexity\nO(n) time."
                                 << "Complexity"
                                 << "heading";
        // Raw HTML in the answer must come out as literal characters, tags included, never as
        // markup.
        QTest::newRow("HTML is text") << "<b>not bold</b> <script>alert(1)</script>"
                                      << "<b>not bold</b> <script>alert(1)</script>"
                                      << "not"
                                      << "plain";
        QTest::newRow("HTML image is text") << "<img src=\"http://example.com/x.png\">"
                                            << "<img src=\"http://example.com/x.png\">"
                                            << "img"
                                            << "plain";
        // Images in any form, web or file, keep only their description text. With an empty
        // description nothing is left, so "A  B" collapses to "A B".
        QTest::newRow("web image is its description") << "See ![the diagram](http://example.com/x.png)."
                                                      << "See the diagram."
                                                      << "diagram"
                                                      << "plain";
        QTest::newRow("file image is its description") << "![secret](file:///etc/passwd)"
                                                       << "secret"
                                                       << "secret"
                                                       << "plain";
        QTest::newRow("image without description") << "A ![](http://example.com/x.png) B"
                                                   << "A B"
                                                   << "B"
                                                   << "plain";
        QTest::newRow("link is its text") << "Read [the docs](https://example.com/docs)."
                                          << "Read the docs."
                                          << "docs"
                                          << "plain";
        QTest::newRow("bare address is text") << "See https://example.com/docs now."
                                              << "See https://example.com/docs now."
                                              << "example"
                                              << "plain";
        // While an answer streams in, unmatched markers stay literal characters instead of styling
        // the rest of the text. A list that is cut off still renders as a list.
        QTest::newRow("unclosed bold mid-stream") << "Use **a hash"
                                                  << "Use **a hash"
                                                  << "hash"
                                                  << "plain";
        QTest::newRow("half a list mid-stream") << "- walk\n- tu"
                                                << "walk\ntu"
                                                << "tu"
                                                << "bullets";
        QTest::newRow("unclosed code span") << "Call `seen.g"
                                            << "Call `seen.g"
                                            << "seen"
                                            << "plain";
        // Two trailing spaces make a hard break, so the two words land on separate lines without a
        // blank line between them.
        QTest::newRow("hard line break") << "one  \ntwo"
                                         << "one\ntwo"
                                         << "two"
                                         << "plain";
        // Rows with an empty `shown` column expect no HTML at all. The test returns early for
        // them, before the word lookup.
        QTest::newRow("empty") << ""
                               << ""
                               << ""
                               << "";
        QTest::newRow("only white space") << " \n\n "
                                          << ""
                                          << ""
                                          << "";
    }
    // Renders each row's markdown and checks what a reader would see, that nothing can be loaded
    // or followed, and the styling of the probed word.
    void answerProse()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(QString, word);
        QFETCH(QString, look);

        const QString html = answerProseHtml(markdown);
        // Both empty input and whitespace-only input must give a null QString, not an empty HTML
        // document.
        if (shown.isEmpty()) {
            QCOMPARE(html, QString());
            return;
        }
        // Nothing to load and nothing to follow, whatever the answer says.
        for (const char* markup : {"<img", "<a ", "<script"})
            QVERIFY2(!html.contains(QLatin1String(markup)), qPrintable(html));

        const ShownProse prose(html);
        QCOMPARE(prose.doc.toPlainText(), shown);
        // Comparing against an empty list proves layout asked for no resource at all, even in the
        // rows whose markdown holds image URLs.
        QCOMPARE(prose.doc.requested, QList<QUrl>());
        // Walks every fragment of every block, so no image or link survives anywhere in the
        // output, not just at the probed word.
        for (QTextBlock block = prose.doc.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isImageFormat());
                QVERIFY(!it.fragment().charFormat().isAnchor());
            }
        }

        const QTextCharFormat format = prose.charFormat(word);
        const QTextBlock block = prose.block(word);
        const AnswerProseStyle style;
        // Headings also count as bold here, so both tags expect a weight above QFont::Normal and
        // every other tag expects normal weight.
        QCOMPARE(format.fontWeight() > QFont::Normal, look == "bold" || look == "heading");
        QCOMPARE(format.fontItalic(), look == "italic");
        const bool code = look == "code";
        // Inline code is identified by the "monospace" family together with the style's code
        // background. Code must match both, and non-code must match neither.
        QCOMPARE(format.fontFamilies().toStringList().contains("monospace"), code);
        QCOMPARE(format.background().color() == style.codeBackground, code);
        if (code)
            QCOMPARE(format.foreground().color(), style.codeText);
        // Only the three list tags may place the word in a text list. The list's style then tells
        // bullets (disc) apart from numbers (decimal).
        QCOMPARE(block.textList() != nullptr, look == "bullets" || look == "numbers" || look == "nested");
        if (look == "bullets")
            QCOMPARE(block.textList()->format().style(), QTextListFormat::ListDisc);
        if (look == "numbers")
            QCOMPARE(block.textList()->format().style(), QTextListFormat::ListDecimal);
        if (look == "nested")
            QVERIFY(block.textList()->format().indent() > prose.block("b").textList()->format().indent());
        // A left margin marks quoted blocks, and only those.
        QCOMPARE(block.blockFormat().leftMargin() > 0, look == "quote");
        if (look == "quote") {
            QCOMPARE(format.foreground().color(), style.quoteText);
            // The text after the quote is body text again.
            QVERIFY(!prose.block("Then").blockFormat().leftMargin());
            // A foreground brush whose style is Qt::NoBrush (zero) means no colour was set, so
            // "Then" uses the default text colour.
            QVERIFY(!prose.charFormat("Then").foreground().style());
        }
        if (look == "heading")
            QVERIFY(format.font().pixelSize() > style.fontPixelSize);
        // Every paragraph keeps the answer's line spacing.
        QCOMPARE(block.blockFormat().lineHeightType(), int(QTextBlockFormat::LineDistanceHeight));
        QCOMPARE(block.blockFormat().lineHeight(), style.lineSpacing);
    }

    // Feeds a growing text piece by piece, as a streamed answer arrives, and checks how often
    // htmlChanged fires.
    void answerProseFollowsStream()
    {
        // A stream of pieces: conversions are held back, but the last text is always shown.
        AnswerProse prose;
        QSignalSpy changes(&prose, &AnswerProse::htmlChanged);
        QString text = QStringLiteral("Use");
        prose.setMarkdown(text);
        // The very first text converts at once, giving exactly one change before any piece is
        // appended.
        QCOMPARE(changes.size(), 1);
        // `text += piece` grows the buffer, and the whole text so far is passed each time, as a
        // stream would resend it.
        for (const char* piece : {" **a", " hash", " map**", " and `get`."})
            prose.setMarkdown(text += QLatin1String(piece));
        // QTRY_COMPARE polls with the event loop running, so a conversion that was held back still
        // has time to land the final text.
        QTRY_COMPARE(ShownProse(prose.html()).doc.toPlainText(), QStringLiteral("Use a hash map and get."));
        // One initial change plus one per piece would make 5. Fewer than 5 means at least one
        // intermediate conversion was folded into a later one.
        QVERIFY(changes.size() < 5);
        QVERIFY(ShownProse(prose.html()).charFormat("hash").fontWeight() > QFont::Normal);

        // The view's colours reach the text.
        prose.setCodeBackground(QColor(1, 2, 3));
        // Changing the colour must reconvert the text, so the code span "get" picks up the new
        // background.
        QTRY_COMPARE(ShownProse(prose.html()).charFormat("get").background().color(), QColor(1, 2, 3));
    }

    // Bar width classes: 1080 and above is Full, 860 up to just below 1080 is LabelOnly, and
    // anything below 860 is Compact. Both boundaries are inclusive on the upper class.
    void featureButtonStyle_data()
    {
        QTest::addColumn<qreal>("width");
        QTest::addColumn<FeatureButtonStyle>("style");
        QTest::newRow("initial width") << 1200.0 << FeatureButtonStyle::Full;
        QTest::newRow("exactly 1080") << 1080.0 << FeatureButtonStyle::Full;
        QTest::newRow("just below 1080") << 1079.5 << FeatureButtonStyle::LabelOnly;
        QTest::newRow("exactly 860") << 860.0 << FeatureButtonStyle::LabelOnly;
        QTest::newRow("just below 860") << 859.9 << FeatureButtonStyle::Compact;
        QTest::newRow("the 500 px panel's bar") << 484.0 << FeatureButtonStyle::Compact;
    }
    void featureButtonStyle()
    {
        QFETCH(qreal, width);
        QFETCH(FeatureButtonStyle, style);
        QCOMPARE(velnor::featureButtonStyle(width), style);
    }

    // Compact keeps only the last key of a shortcut, and an empty key list stays empty. The
    // screenshot label switches to "Answering" whenever the second argument is true, even at Full
    // width.
    void labelsAndKeys()
    {
        const QStringList keys{"Ctrl", "⇧", "H"};
        QCOMPARE(ViewRules::visibleKeys(FeatureButtonStyle::Full, keys), keys);
        QCOMPARE(ViewRules::visibleKeys(FeatureButtonStyle::LabelOnly, keys), QStringList());
        QCOMPARE(ViewRules::visibleKeys(FeatureButtonStyle::Compact, keys), QStringList{"H"});
        QCOMPARE(ViewRules::visibleKeys(FeatureButtonStyle::Compact, {}), QStringList());
        QCOMPARE(ViewRules::screenshotLabel(FeatureButtonStyle::Full, false), "Screenshot");
        QCOMPARE(ViewRules::screenshotLabel(FeatureButtonStyle::LabelOnly, false), "Shot");
        QCOMPARE(ViewRules::screenshotLabel(FeatureButtonStyle::Full, true), "Answering");
        QCOMPARE(ViewRules::showHideLabel(FeatureButtonStyle::Full), "Show/Hide");
        QCOMPARE(ViewRules::showHideLabel(FeatureButtonStyle::Compact), "Show");
    }

    // Hours do not wrap: 360000 s gives "100:00:00". 3725 s is 1 h, 2 min and 5 s.
    void sessionTimerText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "00:00:00";
        QTest::newRow("3725") << qint64(3725) << "01:02:05";
        QTest::newRow("one hundred hours") << qint64(360000) << "100:00:00";
        QTest::newRow("just under a minute") << qint64(59) << "00:00:59";
    }
    void sessionTimerText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(velnor::sessionTimerText(seconds), text);
    }

    // Each expected point equals the first argument plus the third minus the second, rounded. For
    // example, 100 + 15.5 − 10 = 105.5 → 106, and 200 + 9.5 − 10 = 199.5 → 200.
    void dragOrigin()
    {
        QCOMPARE(velnor::dragOrigin({100, 200}, {10, 10}, {15.5, 9.5}), QPoint(106, 200));
        QCOMPARE(velnor::dragOrigin({100, 200}, {10, 10}, {4.5, 10}), QPoint(95, 200));
        QCOMPARE(velnor::dragOrigin({0, 0}, {10, 10}, {9.5, 9.5}), QPoint(-1, -1)); // halves away from zero
    }

    // Work area 0..1000 high, bar 56 high: y is the panel's top in screen coordinates.
    void evaluateSnap_data()
    {
        // A gap under 50 px to a work-area edge snaps the bar and collapses it. A collapsed top
        // bar sits at y = −8 and a collapsed bottom bar at bottom − 56 + 8, so 8 px of it hangs
        // off the edge.
        QTest::addColumn<qreal>("workHeight");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<bool>("startedCollapsed");
        QTest::addColumn<SnapEdge>("startedEdge");
        QTest::addColumn<bool>("collapsed");
        QTest::addColumn<SnapEdge>("edge");
        QTest::addColumn<qreal>("targetY");
        const auto none = SnapEdge::None;
        const auto top = SnapEdge::Top;
        const auto bottom = SnapEdge::Bottom;
        QTest::newRow("49 below the top snaps up") << 1000.0 << 49.0 << false << none << true << top << -8.0;
        QTest::newRow("50 below the top stays") << 1000.0 << 50.0 << false << none << false << none << 50.0;
        QTest::newRow("49 above the bottom snaps down")
            << 1000.0 << 1000.0 - 56 - 49 << false << none << true << bottom << 1000.0 - 56 + 8;
        QTest::newRow("50 above the bottom stays")
            << 1000.0 << 1000.0 - 56 - 50 << false << none << false << none << 1000.0 - 56 - 50;
        // On a 120 px work area with the bar at 30, the top gap is 30 and the bottom gap is 120 −
        // 56 − 30 = 34. Both are under 50, and the top is preferred.
        QTest::newRow("both gaps under 50: top wins")
            << 120.0 << 30.0 << false << none << true << top << -8.0;
        // The rows that start collapsed do not use the 50 px rule. Staying collapsed takes being
        // let go at, or next to, the edge it started on; a 2 px gap or the opposite edge releases
        // it to float.
        QTest::newRow("collapsed, let go at its edge")
            << 1000.0 << -7.0 << true << top << true << top << -8.0;
        QTest::newRow("collapsed, dragged off the edge")
            << 1000.0 << 20.0 << true << top << false << none << 20.0;
        QTest::newRow("collapsed at top never snaps to bottom")
            << 1000.0 << 1000.0 - 56 << true << top << false << none << 1000.0 - 56;
        QTest::newRow("collapsed at bottom, let go at its edge")
            << 1000.0 << 1000.0 - 56 + 8 << true << bottom << true << bottom << 1000.0 - 56 + 8;
        QTest::newRow("collapsed at bottom, 2 px away")
            << 1000.0 << 1000.0 - 56 - 2 << true << bottom << false << none << 1000.0 - 56 - 2;
    }
    // The bar is 500 × 56 at x = 300 inside a 1400 wide work area, so only y and the height of the
    // work area vary between rows.
    void evaluateSnap()
    {
        QFETCH(qreal, workHeight);
        QFETCH(qreal, y);
        QFETCH(bool, startedCollapsed);
        QFETCH(SnapEdge, startedEdge);
        QFETCH(bool, collapsed);
        QFETCH(SnapEdge, edge);
        QFETCH(qreal, targetY);
        const SnapTarget target = velnor::evaluateSnap(
            QRectF(300, y, 500, 56), QRectF(0, 0, 1400, workHeight), startedCollapsed, startedEdge);
        QCOMPARE(target.collapsed, collapsed);
        QCOMPARE(target.edge, edge);
        QCOMPARE(target.y, targetY);
    }

    // The work area starts at y = 30, so the top gap is 70 − 30 = 40 and the bar snaps. Its
    // collapsed y is 30 − 8 = 22.
    void evaluateSnapOnAnOffsetWorkArea()
    {
        // A top bar of 30 px: the gaps are measured from the work area, not the screen.
        const SnapTarget target =
            velnor::evaluateSnap(QRectF(0, 70, 500, 56), QRectF(0, 30, 1400, 970), false, SnapEdge::None);
        QCOMPARE(target, (SnapTarget{true, SnapEdge::Top, 22}));
    }

    // Known codes map to English names whatever their case. Unknown codes, including regional
    // forms like "pt-br", come back upper-cased, and empty stays empty.
    void languageDisplayName_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("zh") << "zh"
                            << "Chinese";
        QTest::newRow("fil") << "fil"
                             << "Filipino";
        QTest::newRow("sv, the last") << "sv"
                                      << "Swedish";
        QTest::newRow("upper case stored") << "EN"
                                           << "English";
        QTest::newRow("unknown code") << "xx"
                                      << "XX";
        QTest::newRow("regional code") << "pt-br"
                                       << "PT-BR";
        QTest::newRow("empty") << ""
                               << "";
    }
    void languageDisplayName()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QCOMPARE(velnor::languageDisplayName(code), name);
    }

    // The meeting list holds 26 codes, from "zh" to "sv". The loop proves every code has a real
    // name, since only unknown codes are returned upper-cased.
    void languageLists()
    {
        const QStringList codes = meetingLanguageCodes();
        QCOMPARE(codes.size(), 26);
        QCOMPARE(codes.first(), "zh");
        QCOMPARE(codes.mid(17, 4), (QStringList{"cs", "da", "fil", "fi"}));
        QCOMPARE(codes.last(), "sv");
        for (const QString& code : codes)
            QVERIFY2(velnor::languageDisplayName(code) != code.toUpper(), qPrintable(code));
        QCOMPARE(codeLanguages(), (QStringList{"Python", "TypeScript", "JavaScript", "Java", "Go", "C++",
                                               "C#", "Swift", "Kotlin", "Rust"}));
        // sameChoice ignores case, but "C" and "C#" remain different choices.
        QVERIFY(ViewRules::sameChoice("python", "Python"));
        QVERIFY(!ViewRules::sameChoice("C", "C#"));
    }

    // Minutes arrive as a QVariant. An empty value, a null pointer or non-numeric text shows "--".
    // Zero or less is Destructive, 1 to 29 is Warning, and 30 or more is Primary; from 60 minutes
    // the text switches to hours and minutes.
    void balance_data()
    {
        QTest::addColumn<QVariant>("minutes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<BalanceTone::Tone>("tone");
        using T = BalanceTone::Tone;
        QTest::newRow("unknown") << QVariant() << "--" << T::Primary;
        QTest::newRow("null") << QVariant::fromValue(nullptr) << "--" << T::Primary;
        QTest::newRow("0m is spent") << QVariant(0) << "0m" << T::Destructive;
        QTest::newRow("negative is spent") << QVariant(-3) << "-3m" << T::Destructive;
        QTest::newRow("1m warns") << QVariant(1) << "1m" << T::Warning;
        QTest::newRow("29m warns") << QVariant(29) << "29m" << T::Warning;
        QTest::newRow("30m is plain") << QVariant(30) << "30m" << T::Primary;
        QTest::newRow("45m") << QVariant(45) << "45m" << T::Primary;
        QTest::newRow("60 is 1h 0m") << QVariant(60) << "1h 0m" << T::Primary;
        // A qint64 payload is read the same as an int: 125 = 2 × 60 + 5, so "2h 5m".
        QTest::newRow("125 is 2h 5m") << QVariant(qint64(125)) << "2h 5m" << T::Primary;
        QTest::newRow("text that is no number") << QVariant("abc") << "--" << T::Primary;
    }
    void balance()
    {
        QFETCH(QVariant, minutes);
        QFETCH(QString, text);
        QFETCH(BalanceTone::Tone, tone);
        QCOMPARE(ViewRules::balanceText(minutes), text);
        QCOMPARE(ViewRules::balanceTone(minutes), tone);
    }

    // The path is appended to the site root. A site without a scheme, an empty site and an
    // unparsable address all give an empty QUrl.
    void sitePage_data()
    {
        QTest::addColumn<QString>("site");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QUrl>("url");
        QTest::newRow("pricing") << "https://velnor.example"
                                 << "/pricing" << QUrl("https://velnor.example/pricing");
        QTest::newRow("referral") << "http://127.0.0.1:47801"
                                  << "/?ref=AB12" << QUrl("http://127.0.0.1:47801/?ref=AB12");
        QTest::newRow("no scheme") << "velnor.example"
                                   << "/help" << QUrl();
        QTest::newRow("empty site") << ""
                                    << "/terms" << QUrl();
        QTest::newRow("broken") << "http://[::1"
                                << "/terms" << QUrl();
    }
    void sitePage()
    {
        QFETCH(QString, site);
        QFETCH(QString, path);
        QFETCH(QUrl, url);
        QCOMPARE(ViewRules::sitePage(site, path), url);
    }

    // With 2 rows left, index 4 clamps to the last row, 1. With no rows left, the index falls to
    // 0.
    void questionSelection()
    {
        // The list shrinks from 5 to 2 with 4 selected, then empties.
        QCOMPARE(clampedQuestionIndex(4, 2), 1);
        QCOMPARE(clampedQuestionIndex(1, 2), 1);
        QCOMPARE(clampedQuestionIndex(1, 0), 0);
    }

    // With 4 rows, the first two are muted. With a single row or 2 rows, the rows checked here are
    // not muted.
    void mutedRows()
    {
        QList<bool> muted;
        for (int row = 0; row < 4; ++row)
            muted.append(isQuestionRowMuted(row, 4));
        QCOMPARE(muted, (QList<bool>{true, true, false, false}));
        QVERIFY(!isQuestionRowMuted(0, 1));
        QVERIFY(!isQuestionRowMuted(1, 2));
    }

    // For the top row, the bar's centre is 710 + 250 = 960, so x = 960 − 160 = 800 and y = 12 + 56
    // + 8 = 76. With the dialog's bottom at 1000 + 64 + 120 > 1080, it goes above instead: 1000 −
    // 8 − 120 = 872.
    void dialogPosition_data()
    {
        QTest::addColumn<QRectF>("owner");
        QTest::addColumn<QPointF>("expected");
        // A 320 x 120 dialog on a 1920 x 1080 work area, for the 500 x 56 bar.
        QTest::newRow("below the bar, centred") << QRectF(710, 12, 500, 56) << QPointF(800, 76);
        QTest::newRow("no room below: above") << QRectF(710, 1000, 500, 56) << QPointF(800, 872);
        QTest::newRow("at the left edge: kept on the screen")
            << QRectF(-200, 300, 500, 56) << QPointF(0, 364);
        // Centring would put x at 1950 − 160 = 1790, so it is clamped to 1920 − 320 = 1600. The
        // left-edge row is likewise clamped to 0.
        QTest::newRow("at the right edge") << QRectF(1700, 300, 500, 56) << QPointF(1600, 364);
    }
    void dialogPosition()
    {
        QFETCH(QRectF, owner);
        QFETCH(QPointF, expected);
        QCOMPARE(ViewRules::dialogPosition(owner, QSizeF(320, 120), QRectF(0, 0, 1920, 1080)), expected);
    }

    // A title repeated in the list gets " (n)" from its second occurrence, where n counts that
    // title's occurrences up to and including this row. Rows outside the list give an empty
    // string.
    void numberedTitles()
    {
        const QStringList titles{"Question from the screenshot", "Two sum", "Question from the screenshot",
                                 "Two sum", "Question from the screenshot"};
        QStringList shown;
        for (int row = 0; row < titles.size(); ++row)
            shown.append(numberedQuestionTitle(titles, row));
        QCOMPARE(shown,
                 (QStringList{"Question from the screenshot", "Two sum", "Question from the screenshot (2)",
                              "Two sum (2)", "Question from the screenshot (3)"}));
        QCOMPARE(numberedQuestionTitle(titles, 5), QString());
        QCOMPARE(numberedQuestionTitle(titles, -1), QString());
    }

    // There are 18 icons, each with a non-empty, distinct symbol name that maps back to the same
    // icon. Names not in the table, and the empty name, give std::nullopt.
    void appIconSymbols()
    {
        const QList<AppIcon::Icon> icons = AppIcon::all();
        QCOMPARE(icons.size(), 18);
        QSet<QString> names;
        for (AppIcon::Icon icon : icons) {
            const QString name = AppIcon::symbolName(icon);
            QVERIFY(!name.isEmpty());
            names.insert(name);
            QCOMPARE(AppIcon::fromSymbolName(name), std::optional(icon));
        }
        QCOMPARE(names.size(), 18);
        QCOMPARE(AppIcon::symbolName(AppIcon::Icon::Close), "application-exit");
        QCOMPARE(AppIcon::symbolName(AppIcon::Icon::Logout), "system-log-out");
        QCOMPARE(AppIcon::fromSymbolName("window-close"), std::nullopt);
        QCOMPARE(AppIcon::fromSymbolName(""), std::nullopt);
    }

    // SVG path data for a 100 × 40 shape with radius 20, half the height. Snapping squares the
    // corners on the snapped edge. The bottom shape is the top one mirrored, so its arcs use sweep
    // flag 0.
    void edgeCapsulePath_data()
    {
        QTest::addColumn<SnapEdge>("edge");
        QTest::addColumn<QString>("path");
        QTest::newRow("free: a capsule")
            << SnapEdge::None << "M 20 0 L 80 0 A 20 20 0 0 1 80 40 L 20 40 A 20 20 0 0 1 20 0 Z";
        QTest::newRow("top: square top corners")
            << SnapEdge::Top << "M 0 0 L 100 0 L 100 20 A 20 20 0 0 1 80 40 L 20 40 A 20 20 0 0 1 0 20 Z";
        QTest::newRow("bottom: square bottom corners")
            << SnapEdge::Bottom << "M 0 40 L 100 40 L 100 20 A 20 20 0 0 0 80 0 L 20 0 A 20 20 0 0 0 0 20 Z";
    }
    void edgeCapsulePath()
    {
        QFETCH(SnapEdge, edge);
        QFETCH(QString, path);
        QCOMPARE(velnor::edgeCapsulePath(edge, 100, 40), path);
    }

    // The last visible pane cannot be hidden: toggling it leaves both flags unchanged. Toggling a
    // hidden pane always shows it again.
    void paneToggles_data()
    {
        QTest::addColumn<bool>("transcript");
        QTest::addColumn<bool>("qa");
        QTest::addColumn<bool>("toggleTranscript");
        QTest::addColumn<bool>("transcriptAfter");
        QTest::addColumn<bool>("qaAfter");
        QTest::newRow("hide transcript") << true << true << true << false << true;
        QTest::newRow("hide qa") << true << true << false << true << false;
        QTest::newRow("lone transcript stays") << true << false << true << true << false;
        QTest::newRow("qa comes back") << true << false << false << true << true;
        QTest::newRow("lone qa stays") << false << true << false << false << true;
        QTest::newRow("transcript comes back") << false << true << true << true << true;
    }
    void paneToggles()
    {
        QFETCH(bool, transcript);
        QFETCH(bool, qa);
        QFETCH(bool, toggleTranscript);
        QFETCH(bool, transcriptAfter);
        QFETCH(bool, qaAfter);
        const PaneVisibility before{transcript, qa};
        const PaneVisibility after = toggleTranscript ? toggleTranscriptPane(before) : toggleQAPane(before);
        QCOMPARE(after, (PaneVisibility{transcriptAfter, qaAfter}));
    }

    // The software scene graph where OpenGL is drawn on the CPU anyway or missing; what the user asked for
    // wins, and then the renderer is not probed at all.
    void sceneGraphChoice_data()
    {
        QTest::addColumn<QString>("userBackend");
        QTest::addColumn<QString>("forced");
        // The probe returns std::nullopt for "-", standing for no OpenGL context, which is
        // expected to choose software.
        QTest::addColumn<QString>("renderer"); // "-": no context
        QTest::addColumn<bool>("software");
        QTest::addColumn<bool>("probed");
        QTest::newRow("llvmpipe") << ""
                                  << ""
                                  << "llvmpipe (LLVM 15.0.6, 256 bits)" << true << true;
        QTest::newRow("softpipe") << ""
                                  << ""
                                  << "softpipe" << true << true;
        QTest::newRow("swrast") << ""
                                << "auto"
                                << "Mesa X11 swrast" << true << true;
        QTest::newRow("no context") << ""
                                    << ""
                                    << "-" << true << true;
        QTest::newRow("gpu") << ""
                             << ""
                             << "Mesa Intel(R) UHD Graphics 620 (KBL GT2)" << false << true;
        // A forced "OpenGL" or "software" decides without probing, and a backend chosen by the
        // user overrides even that. An unrecognised forced value such as "vulkan" falls back to
        // probing.
        QTest::newRow("forced opengl") << ""
                                       << "OpenGL"
                                       << "llvmpipe" << false << false;
        QTest::newRow("forced software") << ""
                                         << "software"
                                         << "AMD Radeon RX 6600" << true << false;
        QTest::newRow("user's qt backend") << "rhi"
                                           << "software"
                                           << "llvmpipe" << false << false;
        QTest::newRow("user's software") << "software"
                                         << "opengl"
                                         << "AMD Radeon" << true << false;
        QTest::newRow("unknown forced value") << ""
                                              << "vulkan"
                                              << "llvmpipe" << true << true;
    }
    // The probe lambda records whether decide() called it, so a row can prove a forced or user
    // choice skipped renderer detection.
    void sceneGraphChoice()
    {
        QFETCH(QString, userBackend);
        QFETCH(QString, forced);
        QFETCH(QString, renderer);
        QFETCH(bool, software);
        QFETCH(bool, probed);
        bool wasProbed = false;
        const SceneGraphChoice choice =
            SceneGraphChoice::decide(userBackend, forced, [&]() -> std::optional<QString> {
                wasProbed = true;
                if (renderer == QLatin1String("-"))
                    return std::nullopt;
                return renderer;
            });
        QCOMPARE(choice.software, software);
        QCOMPARE(wasProbed, probed);
        // Every decision must carry a reason, and a probed one must name the renderer it saw.
        QVERIFY(!choice.reason.isEmpty());
        if (probed && renderer != QLatin1String("-"))
            QVERIFY2(choice.reason.contains(renderer), qPrintable(choice.reason));
    }
};

// Written by hand instead of a QTEST main macro so the platform plugin can be chosen before the
// application starts.
int main(int argc, char** argv)
{
    // The rich text of answers needs the font system; no window is shown.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QGuiApplication, not a QCoreApplication, because QTextDocument layout needs fonts.
    QGuiApplication app(argc, argv);
    TestViewRules test;
    // qExec reads the remaining arguments, so single test functions and data rows can still be
    // picked on the command line.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_viewrules.moc"
