/*
 * Backs the QML singleton: most calls forward to the free functions of the view rule headers,
 * while a few decide here: button labels, key caps, chord hints, site URLs, reading order and
 * numbered question titles. No call reads or changes member state, so QML may call them in any
 * order and as often as its bindings need.
 */
#include "views/ViewRules.h"

#include "views/QuestionSelection.h"
#include "views/ShownText.h"
#include "views/WorkspaceRules.h"

#include <QFont>
#include <QGuiApplication>
#include <QQuickItem>
#include <QScreen>

namespace velnor {

ViewRules::ViewRules(QObject* parent)
    : QObject(parent)
{}

QStringList ViewRules::meetingLanguageCodes() const
{
    return velnor::meetingLanguageCodes();
}

// Each code is mapped through languageDisplayName in turn, so both lists have the same length and
// order, and index i of one names index i of the other.
QStringList ViewRules::meetingLanguageNames() const
{
    QStringList names;
    for (const QString& code : velnor::meetingLanguageCodes())
        names.append(velnor::languageDisplayName(code));
    return names;
}

QString ViewRules::fontFamily()
{
    return QGuiApplication::font().family();
}

QStringList ViewRules::codeLanguages() const
{
    return velnor::codeLanguages();
}

QString ViewRules::symbolName(AppIcon::Icon icon)
{
    return AppIcon::symbolName(icon);
}

QUrl ViewRules::iconSource(const QString& symbolName)
{
    return AppIcon::source(symbolName);
}

ControlBarLayout::Style ViewRules::featureButtonStyle(qreal availableWidth)
{
    return velnor::featureButtonStyle(availableWidth);
}

QString ViewRules::sessionTimerText(qint64 seconds)
{
    return velnor::sessionTimerText(seconds);
}

QString ViewRules::edgeCapsulePath(ControlBarLayout::SnapEdge edge, qreal width, qreal height)
{
    return velnor::edgeCapsulePath(edge, width, height);
}

// While answering, every style gets the same label; otherwise only the full style gets the long
// word.
QString ViewRules::screenshotLabel(ControlBarLayout::Style style, bool answering)
{
    if (answering)
        return tr("Answering");
    return style == ControlBarLayout::Style::Full ? tr("Screenshot") : tr("Shot");
}

QString ViewRules::showHideLabel(ControlBarLayout::Style style)
{
    return style == ControlBarLayout::Style::Full ? tr("Show/Hide") : tr("Show");
}

QString ViewRules::shownText(const QString& english)
{
    return velnor::shownText(english);
}

// Full keeps every cap, LabelOnly none, and Compact only the last: {"Ctrl", "Alt", "U"} gives
// {"U"} in Compact. The final return covers a value outside the three cases.
QStringList ViewRules::visibleKeys(ControlBarLayout::Style style, const QStringList& keys)
{
    switch (style) {
    case ControlBarLayout::Style::Full:
        return keys;
    case ControlBarLayout::Style::LabelOnly:
        return {};
    case ControlBarLayout::Style::Compact:
        return keys.isEmpty() ? QStringList() : QStringList{keys.last()};
    }
    return {};
}

QString ViewRules::languageDisplayName(const QString& code)
{
    return velnor::languageDisplayName(code);
}

// The whole strings are compared ignoring case, so "en" and "EN" count as the same choice.
bool ViewRules::sameChoice(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An undefined value (an invalid variant) or a null one gives none, and so does a value that
// toLongLong cannot convert.
std::optional<qint64> minutesFromVariant(const QVariant& minutes)
{
    if (!minutes.isValid() || minutes.isNull())
        return std::nullopt;
    bool ok = false;
    const qint64 m = minutes.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return m;
}

QString ViewRules::balanceText(const QVariant& minutes)
{
    return velnor::balanceText(minutesFromVariant(minutes));
}

BalanceTone::Tone ViewRules::balanceTone(const QVariant& minutes)
{
    return velnor::balanceTone(minutesFromVariant(minutes));
}

// Example: {"Ctrl", "U"} and {"Ctrl", "O"} have the same length and the same caps before the last,
// giving "Ctrl U/O"; {"Alt", "↑"} and {"Ctrl", "↓"} give "Alt ↑ · Ctrl ↓".
QString ViewRules::chordPairText(const QStringList& first, const QStringList& second)
{
    // When one chord is empty, the other is joined on its own; when both are empty, the result is
    // an empty string.
    if (first.isEmpty() || second.isEmpty())
        return (first.isEmpty() ? second : first).join(u' ');
    if (first.size() == second.size() && first.mid(0, first.size() - 1) == second.mid(0, second.size() - 1)) {
        QStringList shared = first.mid(0, first.size() - 1);
        shared.append(first.last() + u'/' + second.last());
        return shared.join(u' ');
    }
    return first.join(u' ') + QStringLiteral(" · ") + second.join(u' ');
}

// The two parts are joined as text, so the slash between them must come from one of them. Strict
// parsing rejects malformed text, and a relative URL or one with no host gives an empty QUrl.
QUrl ViewRules::sitePage(const QString& siteURL, const QString& path)
{
    const QUrl url(siteURL + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return {};
    return url;
}

int ViewRules::clampedQuestionIndex(int selectedIndex, int count)
{
    return velnor::clampedQuestionIndex(selectedIndex, count);
}

bool ViewRules::isQuestionRowMuted(int row, int count)
{
    return velnor::isQuestionRowMuted(row, count);
}

Halo* ViewRules::haloOf(QQuickItem* item)
{
    return Halo::of(item);
}

// Walks the siblings in their parent's order and stacks the row before the first one whose index
// is greater; siblings without an index are skipped. Example: siblings with indices 0, 3 and 5 and
// a row with index 2 at the end: the row moves before 3. When no greater index exists, the row
// stays where it is.
void ViewRules::keepInReadingOrder(QQuickItem* row)
{
    QQuickItem* parent = row ? row->parentItem() : nullptr;
    const QVariant own = row ? row->property("index") : QVariant();
    // A null row, a row with no parent, or one with no "index" property is left untouched.
    if (!parent || !own.isValid())
        return;
    const int index = own.toInt();
    const QList<QQuickItem*> siblings = parent->childItems();
    for (QQuickItem* sibling : siblings) {
        if (sibling == row)
            continue;
        const QVariant other = sibling->property("index");
        if (other.isValid() && other.toInt() > index) {
            row->stackBefore(sibling);
            return;
        }
    }
}

QString ViewRules::bubblePath(bool isMic, bool useLargeRadius, qreal width, qreal height)
{
    return velnor::roundedRectPath(width, height, velnor::bubbleCornerRadii(isMic, useLargeRadius));
}

qreal ViewRules::questionAreaHeight(qreal rowHeight, qreal visibleRows, qreal rowSpacing,
                                    qreal overflowRevealRows)
{
    return velnor::questionAreaHeight(rowHeight, visibleRows, rowSpacing, overflowRevealRows);
}

QPointF ViewRules::dialogPosition(const QRectF& owner, const QSizeF& size, const QRectF& workArea)
{
    return velnor::dialogPosition(owner, size, workArea, kDialogGap);
}

QPointF ViewRules::dialogPosition(const QWindow* owner, const QSizeF& size)
{
    // A null owner, or one not yet on a screen, gives the point (0, 0). Otherwise the dialog is
    // placed against the available geometry of the owner's screen.
    if (!owner || !owner->screen())
        return {};
    return dialogPosition(QRectF(owner->geometry()), size, QRectF(owner->screen()->availableGeometry()));
}

QString ViewRules::planBadgeText(bool known, bool isPro)
{
    if (!known)
        return tr("UNKNOWN");
    return isPro ? tr("PRO") : tr("FREE");
}

QString ViewRules::questionRowTitle(const QAbstractItemModel* entries, int row, const QString& title)
{
    // The "title" role is looked up by name. With no model, no such role, or a negative row, the
    // title is shown alone, with no number.
    const int role = entries ? entries->roleNames().key(QByteArrayLiteral("title"), -1) : -1;
    if (role < 0 || row < 0)
        return shownQuestionTitle(title);
    QStringList titles;
    // Only rows above are read, and only up to the model's row count; the row's own title comes
    // from the caller and goes last. So when the titles above show as "Why?" and "How?" and this
    // one is "Why?", the result is "Why? (2)".
    for (int i = 0; i < row && i < entries->rowCount(); ++i)
        titles.append(shownQuestionTitle(entries->index(i, 0).data(role).toString()));
    titles.append(shownQuestionTitle(title));
    return numberedQuestionTitle(titles, int(titles.size()) - 1);
}

} // namespace velnor
