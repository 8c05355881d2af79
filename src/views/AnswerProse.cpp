/*
 * Renders answer markdown to Qt rich-text HTML and keeps that HTML current for a view. renderProse
 * parses GitHub-flavoured markdown, with raw HTML disabled, into a QTextDocument. HtmlWriter then
 * walks its blocks and emits paragraphs, nested lists and tables whose inline CSS comes from an
 * AnswerProseStyle. AnswerProse holds the markdown and the style; each setter that changes a value
 * emits its signal and calls schedule. schedule spaces conversions by the cost of the last one,
 * and convert publishes html and plainText only when they differ.
 */
#include "views/AnswerProse.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <algorithm>

namespace velnor {

namespace {

// Paragraphs are parted by this much space, list items by less.
constexpr int kParagraphGap = 8;
constexpr int kListItemGap = 2;
constexpr int kQuoteIndent = 12;

QString cssColor(const QColor& color)
{
    // Alpha is written as a fraction with three significant digits: QColor(255,0,0,128) gives
    // "rgba(255,0,0,0.502)".
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'g', 3));
}

QString cssFamily(const QString& family)
{
    // A family name cannot break out of its quotes.
    QString name = family;
    name.remove(QLatin1Char('\'')).remove(QLatin1Char('"')).remove(QLatin1Char(';'));
    // The CSS ends up inside a double-quoted HTML style attribute, so characters that are special
    // in HTML are removed too.
    name.remove(QLatin1Char('<')).remove(QLatin1Char('>')).remove(QLatin1Char('&'));
    return QLatin1Char('\'') + name + QLatin1Char('\'');
}

bool isOrdered(const QTextList* list)
{
    // Decimal, letter and roman styles count as ordered; any other style gives an unordered list.
    switch (list->format().style()) {
    case QTextListFormat::ListDecimal:
    case QTextListFormat::ListLowerAlpha:
    case QTextListFormat::ListUpperAlpha:
    case QTextListFormat::ListLowerRoman:
    case QTextListFormat::ListUpperRoman:
        return true;
    default:
        return false;
    }
}

bool isMonospace(const QTextCharFormat& format)
{
    // Either the fixed-pitch flag or a "monospace" family entry is enough to style text as code.
    return format.fontFixedPitch() ||
           format.fontFamilies().toStringList().contains(QStringLiteral("monospace"));
}

// Builds the HTML into m_out in a single pass over one document; m_lists is the stack of lists
// open in the output, innermost last. It holds the style by reference, so the style must outlive
// the writer.
class HtmlWriter {
public:
    explicit HtmlWriter(const AnswerProseStyle& style)
        : m_style(style)
    {}

    QString write(const QTextDocument& doc)
    {
        for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
            // A table is written whole here, after any open lists are closed, since table blocks
            // are not list items.
            if (QTextTable* table = QTextCursor(block).currentTable()) {
                closeLists();
                writeTable(*table);
                // Go on after the table's last cell.
                block = doc.findBlock(table->lastPosition());
                // findBlock returns the block at the table's last position, so the loop's next()
                // resumes with the first block after the table.
                continue;
            }
            writeBlock(block);
        }
        closeLists();
        return m_out;
    }

private:
    QString lineStyle() const
    {
        return QStringLiteral("line-height:%1px; -qt-line-height-type:line-distance;")
            .arg(QString::number(m_style.lineSpacing, 'g', 4));
    }

    void writeBlock(const QTextBlock& block)
    {
        const QTextBlockFormat format = block.blockFormat();
        QTextList* list = block.textList();
        if (list) {
            openList(list);
        } else {
            closeLists();
        }

        QString css = lineStyle();
        const int quoteLevel = format.property(QTextFormat::BlockQuoteLevel).toInt();
        // Each quote level indents by kQuoteIndent, so level 2 gives margin-left:24px.
        if (quoteLevel > 0) {
            css += QStringLiteral(" margin-left:%1px; color:%2;")
                       .arg(quoteLevel * kQuoteIndent)
                       .arg(cssColor(m_style.quoteText));
        }
        // A block counts as code by its fence or language, or by being non-breaking with a
        // monospace format.
        const bool code = format.hasProperty(QTextFormat::BlockCodeFence) ||
                          format.hasProperty(QTextFormat::BlockCodeLanguage) ||
                          (format.nonBreakableLines() && isMonospace(block.charFormat()));
        if (code) {
            css += QStringLiteral(" white-space:pre-wrap; font-family:%1; color:%2; background-color:%3;")
                       .arg(cssFamily(m_style.monoFamily), cssColor(m_style.codeText),
                            cssColor(m_style.codeBackground));
        }
        const int heading = format.headingLevel();
        if (heading > 0) {
            // Headings grow from the base size. With fontPixelSize 14, level 1 is 18px, level 2 is
            // 16px and any deeper level is 15px.
            const qreal size = m_style.fontPixelSize + (heading == 1 ? 4 : heading == 2 ? 2 : 1);
            css += QStringLiteral(" font-size:%1px; font-weight:600;").arg(qRound(size));
        }

        const bool last = !block.next().isValid();
        // The last block gets no bottom margin and list items a small one. A code block followed
        // by another code block gets none, so they read as one block. Everything else gets the
        // paragraph gap.
        const int gap = last                                ? 0
                        : list                              ? kListItemGap
                        : code && isCodeBlock(block.next()) ? 0
                                                            : kParagraphGap;
        css += QStringLiteral(" margin-top:0px; margin-bottom:%1px;").arg(gap);

        const QString tag = list ? QStringLiteral("li") : QStringLiteral("p");
        m_out += QLatin1Char('<') + tag + QStringLiteral(" style=\"") + css + QStringLiteral("\">");
        const auto marker = format.marker();
        if (marker == QTextBlockFormat::MarkerType::Checked)
            m_out += QStringLiteral("\u2611 ");
        else if (marker == QTextBlockFormat::MarkerType::Unchecked)
            m_out += QStringLiteral("\u2610 ");
        writeFragments(block);
        m_out += QStringLiteral("</") + tag + QLatin1Char('>');
        // The rule is stored on the block it follows, so it is written after that block's closing
        // tag.
        if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
            m_out += QStringLiteral("<hr/>");
    }

    static bool isCodeBlock(const QTextBlock& block)
    {
        const QTextBlockFormat format = block.blockFormat();
        // Stricter than writeBlock's test: only a fence or a language counts, and an invalid
        // block, such as the one after the last, is not code.
        return block.isValid() && (format.hasProperty(QTextFormat::BlockCodeFence) ||
                                   format.hasProperty(QTextFormat::BlockCodeLanguage));
    }

    void writeFragments(const QTextBlock& block)
    {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            QString text;
            if (format.isImageFormat()) {
                // Never loaded: an image is shown as what it shows.
                text = format.stringProperty(QTextFormat::ImageAltText);
                if (text.isEmpty())
                    text = format.stringProperty(QTextFormat::ImageTitle);
                if (text.isEmpty())
                    text = QStringLiteral("[image]");
                // One object character stands for each image of the fragment.
                text = text.repeated(
                    std::max<qsizetype>(1, fragment.text().count(QChar::ObjectReplacementCharacter)));
            } else {
                text = fragment.text();
            }
            // For a fragment holding two images with alt text "chart", the text is "chartchart",
            // and writeSpan gives it no code style.
            writeSpan(text, format);
        }
    }

    void writeSpan(const QString& text, const QTextCharFormat& format)
    {
        QString css;
        // Any weight above normal is written as 600.
        if (format.fontWeight() > QFont::Normal)
            css += QStringLiteral("font-weight:600; ");
        if (format.fontItalic())
            css += QStringLiteral("font-style:italic; ");
        if (format.fontStrikeOut())
            css += QStringLiteral("text-decoration:line-through; ");
        if (isMonospace(format) && !format.isImageFormat()) {
            css += QStringLiteral("font-family:%1; color:%2; background-color:%3; ")
                       .arg(cssFamily(m_style.monoFamily), cssColor(m_style.codeText),
                            cssColor(m_style.codeBackground));
        }
        // Escaping comes first so that the <br/> tags inserted next are not escaped; object
        // characters left in ordinary text are dropped.
        QString escaped = text.toHtmlEscaped();
        escaped.replace(QChar::LineSeparator, QStringLiteral("<br/>"));
        escaped.replace(QChar::ParagraphSeparator, QStringLiteral("<br/>"));
        escaped.remove(QChar::ObjectReplacementCharacter);
        if (css.isEmpty()) {
            m_out += escaped;
        } else {
            // Drops the trailing space of the last "; " pair.
            css.chop(1);
            m_out += QStringLiteral("<span style=\"") + css + QStringLiteral("\">") + escaped +
                     QStringLiteral("</span>");
        }
    }

    void openList(QTextList* list)
    {
        const int indent = list->format().indent();
        // Leave the lists this item is not part of: siblings and deeper ones.
        while (!m_lists.isEmpty() && m_lists.last() != list && m_lists.last()->format().indent() >= indent)
            closeOne();
        // Example: with list A at indent 1 and list B at indent 2 open, an item of A closes B and
        // stops here. An item of a new list C at indent 1 closes both and opens C.
        if (!m_lists.isEmpty() && m_lists.last() == list)
            return;
        const bool ordered = isOrdered(list);
        const QString type = ordered ? QStringLiteral("ol") : QStringLiteral("ul");
        // A list inside a list item continues it without a gap.
        const QString attributes =
            QStringLiteral(" style=\"margin-top:0px; margin-bottom:%1px; -qt-list-indent:%2;\"")
                .arg(m_lists.isEmpty() ? kParagraphGap : 0)
                .arg(std::max(1, indent));
        // -qt-list-indent is never below 1, even for a list format with indent 0.
        m_out += QLatin1Char('<') + type + attributes + QLatin1Char('>');
        m_lists.append(list);
    }

    void closeLists()
    {
        while (!m_lists.isEmpty())
            closeOne();
    }

    void closeOne()
    {
        // The closing tag comes from the same style test as the opening one, so each closing tag
        // matches its opening tag.
        m_out += isOrdered(m_lists.takeLast()) ? QStringLiteral("</ol>") : QStringLiteral("</ul>");
    }

    void writeTable(QTextTable& table)
    {
        m_out += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"3\" style=\"margin-bottom:%1px;\">")
                     .arg(kParagraphGap);
        for (int row = 0; row < table.rows(); ++row) {
            m_out += QStringLiteral("<tr>");
            for (int column = 0; column < table.columns(); ++column) {
                const QTextTableCell cell = table.cellAt(row, column);
                // A merged cell is returned at every position it covers. Only its top-left
                // position writes it, so each cell appears once.
                if (cell.row() != row || cell.column() != column)
                    continue;
                m_out += QStringLiteral("<td>");
                for (auto it = cell.begin(); !it.atEnd(); ++it) {
                    const QTextBlock block = it.currentBlock();
                    if (!block.isValid())
                        continue;
                    // The blocks of one cell are joined by line breaks, and only their fragments
                    // are written, so block formatting inside a cell, such as lists, is flattened.
                    if (block != cell.begin().currentBlock())
                        m_out += QStringLiteral("<br/>");
                    // The header row is bold.
                    if (row == 0)
                        m_out += QStringLiteral("<b>");
                    writeFragments(block);
                    if (row == 0)
                        m_out += QStringLiteral("</b>");
                }
                m_out += QStringLiteral("</td>");
            }
            m_out += QStringLiteral("</tr>");
        }
        m_out += QStringLiteral("</table>");
    }

    const AnswerProseStyle& m_style;
    QList<QTextList*> m_lists;
    QString m_out;
};

} // namespace

namespace {

// The prose as rich text, and as the plain text that assistive technology reads when plain is given.
QString renderProse(const QString& markdown, const AnswerProseStyle& style, QString* plain)
{
    // Whitespace-only markdown gives empty HTML and empty plain text without building a document.
    if (markdown.trimmed().isEmpty()) {
        if (plain)
            plain->clear();
        return {};
    }
    QTextDocument doc;
    // HTML in an answer is text to show, never markup to follow.
    doc.setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub |
                                                              QTextDocument::MarkdownNoHTML));
    if (plain)
        *plain = doc.toPlainText().trimmed();
    return HtmlWriter(style).write(doc);
}

} // namespace

QString answerProseHtml(const QString& markdown, const AnswerProseStyle& style)
{
    return renderProse(markdown, style, nullptr);
}

AnswerProse::AnswerProse(QObject* parent)
    : QObject(parent)
{
    // The single-shot timer carries at most one deferred convert; schedule starts it only when
    // none is pending.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &AnswerProse::convert);
}

void AnswerProse::setMarkdown(const QString& markdown)
{
    if (m_markdown == markdown)
        return;
    m_markdown = markdown;
    Q_EMIT markdownChanged();
    schedule();
}

void AnswerProse::setQuoteColor(const QColor& color)
{
    setStyle(&AnswerProseStyle::quoteText, color);
}

void AnswerProse::setCodeColor(const QColor& color)
{
    setStyle(&AnswerProseStyle::codeText, color);
}

void AnswerProse::setCodeBackground(const QColor& color)
{
    setStyle(&AnswerProseStyle::codeBackground, color);
}

void AnswerProse::setMonoFamily(const QString& family)
{
    setStyle(&AnswerProseStyle::monoFamily, family);
}

void AnswerProse::setLineSpacing(qreal spacing)
{
    setStyle(&AnswerProseStyle::lineSpacing, spacing);
}

void AnswerProse::setFontPixelSize(qreal size)
{
    setStyle(&AnswerProseStyle::fontPixelSize, size);
}

template <typename T> void AnswerProse::setStyle(T AnswerProseStyle::*field, const T& value)
{
    // Shared by every style setter through a pointer to member. An equal value is ignored; any
    // other value is stored, signalled and scheduled.
    if (m_style.*field == value)
        return;
    m_style.*field = value;
    Q_EMIT styleChanged();
    schedule();
}

void AnswerProse::schedule()
{
    // A conversion is already due: it will take the newest text.
    if (m_timer.isActive())
        return;
    // The gap is kCostFactor times the last conversion's cost, but never below kMinimumIntervalMs,
    // so costly documents convert less often. For example, with a 100 ms gap and 40 ms since the
    // last conversion, the timer fires in 60 ms.
    const qint64 gap = std::max<qint64>(kMinimumIntervalMs, kCostFactor * m_lastCostMs);
    // Before the first conversion, the time since counts as a full gap, so the first change
    // converts at once.
    const qint64 since = m_sinceLast.isValid() ? m_sinceLast.elapsed() : gap;
    if (since >= gap) {
        convert();
        return;
    }
    m_timer.start(int(gap - since));
}

void AnswerProse::convert()
{
    m_timer.stop();
    QElapsedTimer cost;
    cost.start();
    QString plain;
    QString html = renderProse(m_markdown, m_style, &plain);
    // The cost covers both parsing and writing. m_sinceLast restarts after it, so the gap is
    // counted from the end of this conversion.
    m_lastCostMs = cost.elapsed();
    m_sinceLast.start();
    // plainText and html are compared separately: plain text comes from the markdown alone, so a
    // style change that alters only the HTML leaves plainText unsignalled.
    if (plain != m_plainText) {
        m_plainText = std::move(plain);
        Q_EMIT plainTextChanged();
    }
    if (html == m_html)
        return;
    m_html = std::move(html);
    Q_EMIT htmlChanged();
}

} // namespace velnor
