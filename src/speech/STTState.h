// The transcription service's state: idle, starting, running, or stopped by an error.
#pragma once

#include "speechtypes/STTError.h"

#include <QMetaType>
#include <QString>

namespace velnor {

class STTState {
    Q_GADGET
    /// idle, starting, running or error.
    Q_PROPERTY(Kind kind READ kind CONSTANT FINAL)
    /// The error's text in the error state, else empty.
    Q_PROPERTY(QString errorText READ errorText CONSTANT FINAL)

public:
    enum class Kind { idle, starting, running, error };
    Q_ENUM(Kind)

    static STTState idle() { return STTState(Kind::idle, {}); }
    static STTState starting() { return STTState(Kind::starting, {}); }
    static STTState running() { return STTState(Kind::running, {}); }
    static STTState failed(STTError error) { return STTState(Kind::error, std::move(error)); }

    STTState() = default;

    Kind kind() const { return m_kind; }
    bool is(Kind kind) const { return m_kind == kind; }
    // The error of the error state (meaningless in the others).
    const STTError& error() const { return m_error; }
    QString errorText() const { return m_kind == Kind::error ? m_error.description() : QString(); }

    // "idle", "starting", "running" or "error", as logged.
    QString name() const
    {
        switch (m_kind) {
        case Kind::idle:
            return QStringLiteral("idle");
        case Kind::starting:
            return QStringLiteral("starting");
        case Kind::running:
            return QStringLiteral("running");
        case Kind::error:
            return QStringLiteral("error");
        }
        return {};
    }

    friend bool operator==(const STTState& a, const STTState& b)
    {
        return a.m_kind == b.m_kind && (a.m_kind != Kind::error || a.m_error == b.m_error);
    }

private:
    STTState(Kind kind, STTError error)
        : m_kind(kind)
        , m_error(std::move(error))
    {}

    Kind m_kind = Kind::idle;
    STTError m_error;
};

} // namespace velnor

Q_DECLARE_METATYPE(velnor::STTState)
