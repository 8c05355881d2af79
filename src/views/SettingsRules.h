// The settings panel's rules as plain functions: the meeting and code languages offered, how a language
// code is named, and how the remaining time reads.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>
#include <optional>

namespace velnor {

namespace BalanceTone {
Q_NAMESPACE
QML_ELEMENT

// The colour the remaining time is drawn in: plain, a warning (under half an hour), or spent.
enum class Tone { Primary, Warning, Destructive };
Q_ENUM_NS(Tone)
} // namespace BalanceTone

// The 26 meeting language codes, in menu order.
const QStringList& meetingLanguageCodes();
// The 10 code languages, in menu order.
const QStringList& codeLanguages();
// The English name of a meeting language code (any case); a code outside the list in upper case.
QString languageDisplayName(const QString& code);

// "--" without a figure, "45m" under an hour, else "2h 5m".
QString balanceText(std::optional<qint64> minutes);
BalanceTone::Tone balanceTone(std::optional<qint64> minutes);

} // namespace velnor
