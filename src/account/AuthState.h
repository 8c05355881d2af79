// The user's sign-in state as the app shows it: being checked, signed in (with the session),
// signed out, or a failed sign-in with the text to show.
#pragma once

#include "account/AuthSession.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>

namespace velnor {

class AuthState {
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT FINAL)
    Q_PROPERTY(QString failureMessage READ failureMessage CONSTANT FINAL)
    Q_PROPERTY(QString userEmail READ userEmail CONSTANT FINAL)

public:
    enum class Kind { Checking, Authenticated, Unauthenticated, Failed };
    Q_ENUM(Kind)

    AuthState() = default;
    static AuthState checking() { return AuthState(Kind::Checking); }
    static AuthState authenticated(AuthSession session)
    {
        AuthState state(Kind::Authenticated);
        state.m_session = std::move(session);
        return state;
    }
    static AuthState unauthenticated() { return AuthState(Kind::Unauthenticated); }
    static AuthState failed(QString message)
    {
        AuthState state(Kind::Failed);
        state.m_failureMessage = std::move(message);
        return state;
    }

    Kind kind() const { return m_kind; }
    bool isAuthenticated() const { return m_kind == Kind::Authenticated; }
    // The session of an authenticated state.
    const std::optional<AuthSession>& session() const { return m_session; }
    // The text of a failed state.
    const QString& failureMessage() const { return m_failureMessage; }
    QString userEmail() const
    {
        return m_session && m_session->user.email ? *m_session->user.email : QString();
    }

    bool operator==(const AuthState&) const = default;

private:
    explicit AuthState(Kind kind)
        : m_kind(kind)
    {}

    Kind m_kind = Kind::Checking;
    std::optional<AuthSession> m_session;
    QString m_failureMessage;
};

} // namespace velnor

Q_DECLARE_METATYPE(velnor::AuthState)
