// Texts the user sees that are made in English away from the views (alerts, error texts, the desktop's
// capabilities) and also go to the log or the terminal in English: they are marked for the catalogue where
// they are made, with QT_TRANSLATE_NOOP("UserText", ...), and translated only here, where they are shown.
#pragma once

#include <QString>

namespace velnor {

// The catalogue's context of those texts.
inline constexpr char kUserTextContext[] = "UserText";

// english in the user's language: a marked text as it is, or a text built from one of the known templates
// ("Error: %1", "Login failed: %1", ...) with its parts translated in turn. Anything unknown (a server's own
// words) is shown as it came.
QString shownText(const QString& english);

// A question's title as the list shows it: the placeholder of a question the relay has not named yet
// ("Answering...") in the user's language, any other title as it is.
QString shownQuestionTitle(const QString& title);

// An answer's prose as it is shown: a failed answer ("Failed: <why>", as the terminal prints it) in the
// user's language, any other answer as it is.
QString shownAnswer(const QString& prose);

} // namespace velnor
