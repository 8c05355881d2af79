#include "views/AppIcon.h"

#include <QList>

namespace velnor {

namespace {

struct Symbol {
    AppIcon::Icon icon;
    const char* name;
};

constexpr Symbol kSymbols[] = {
    {AppIcon::Icon::Velnor, "sparkles"},
    {AppIcon::Icon::Collapse, "chevron.right.2"},
    {AppIcon::Icon::Play, "play.fill"},
    {AppIcon::Icon::Pause, "pause.fill"},
    {AppIcon::Icon::Stop, "stop.fill"},
    {AppIcon::Icon::Record, "record.circle"},
    {AppIcon::Icon::Settings, "gearshape"},
    {AppIcon::Icon::Close, "xmark.circle"},
    {AppIcon::Icon::ChevronRight, "chevron.right"},
    {AppIcon::Icon::Transcript, "text.bubble"},
    {AppIcon::Icon::QA, "questionmark.bubble"},
    {AppIcon::Icon::Email, "envelope"},
    {AppIcon::Icon::Subscription, "crown"},
    {AppIcon::Icon::Balance, "clock"},
    {AppIcon::Icon::Language, "globe"},
    {AppIcon::Icon::Help, "questionmark.circle"},
    {AppIcon::Icon::Terms, "doc.text"},
    {AppIcon::Icon::Logout, "rectangle.portrait.and.arrow.right"},
};

} // namespace

QString AppIcon::symbolName(Icon icon)
{
    for (const Symbol& s : kSymbols) {
        if (s.icon == icon)
            return QString::fromLatin1(s.name);
    }
    return {};
}

std::optional<AppIcon::Icon> AppIcon::fromSymbolName(const QString& name)
{
    for (const Symbol& s : kSymbols) {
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
    if (symbolName.isEmpty())
        return {};
    return QUrl(QStringLiteral("qrc:/qt/qml/Velnor/Views/icons/%1.svg").arg(symbolName));
}

} // namespace velnor
