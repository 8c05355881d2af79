/*
 * Looks up interface icons through one table, kSymbols, which every function here walks in order.
 * symbolName and fromSymbolName translate between a case and its icon name, all lists the cases,
 * and source turns a name into the resource path of its SVG. A case with no row gets an empty
 * name, is missing from all, and so gets an empty URL from source.
 */
#include "views/AppIcon.h"

#include <QList>

namespace velnor {

namespace {

struct Symbol {
    AppIcon::Icon icon;
    const char* name;
};

// Row order is the order all returns. If a name were listed twice, fromSymbolName would give the
// first case that has it.
constexpr Symbol kSymbols[] = {
    {AppIcon::Icon::Velnor, "velnor"},
    {AppIcon::Icon::Collapse, "go-last"},
    {AppIcon::Icon::Play, "media-playback-start"},
    {AppIcon::Icon::Pause, "media-playback-pause"},
    {AppIcon::Icon::Stop, "media-playback-stop"},
    {AppIcon::Icon::Record, "media-record"},
    {AppIcon::Icon::Settings, "preferences-system"},
    {AppIcon::Icon::Close, "application-exit"},
    {AppIcon::Icon::ChevronRight, "go-next"},
    {AppIcon::Icon::Transcript, "transcript"},
    {AppIcon::Icon::QA, "help-faq"},
    {AppIcon::Icon::Email, "mail-unread"},
    {AppIcon::Icon::Subscription, "plan"},
    {AppIcon::Icon::Balance, "appointment-soon"},
    {AppIcon::Icon::Language, "preferences-desktop-locale"},
    {AppIcon::Icon::Help, "help-browser"},
    {AppIcon::Icon::Terms, "text-x-generic"},
    {AppIcon::Icon::Logout, "system-log-out"},
};

} // namespace

QString AppIcon::symbolName(Icon icon)
{
    for (const Symbol& s : kSymbols) {
        if (s.icon == icon)
            return QString::fromLatin1(s.name);
    }
    // Reached only for a case that has no row in kSymbols.
    return {};
}

std::optional<AppIcon::Icon> AppIcon::fromSymbolName(const QString& name)
{
    for (const Symbol& s : kSymbols) {
        // The comparison is exact and case-sensitive, so "Go-next" matches no case.
        if (name == QLatin1String(s.name))
            return s.icon;
    }
    return std::nullopt;
}

QList<AppIcon::Icon> AppIcon::all()
{
    QList<Icon> icons;
    for (const Symbol& s : kSymbols)
        icons.append(s.icon);
    return icons;
}

QUrl AppIcon::source(const QString& symbolName)
{
    // An empty name gives an empty URL rather than a path ending in "icons/.svg".
    if (symbolName.isEmpty())
        return {};
    return QUrl(QStringLiteral("qrc:/qt/qml/Velnor/Views/icons/%1.svg").arg(symbolName));
}

} // namespace velnor
