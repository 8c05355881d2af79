// A value or a typed error: the return type of operations that may fail with a fixed-text error.
#pragma once

#include <utility>
#include <variant>

namespace velnor {

// Wraps an error so that Expected's constructor can tell it apart from a value, even when T and E
// are the same type.
template <typename E> struct Unexpected {
    E error;
};

// Decays the argument type, so a string literal gives Unexpected<const char*>; Expected's
// constructor then builds E from it.
template <typename E> Unexpected<std::decay_t<E>> unexpected(E&& error)
{
    return {std::forward<E>(error)};
}

// Holds T at variant index 0 or E at index 1; value() and error() use std::get, which throws
// std::bad_variant_access when the other alternative is held.
template <typename T, typename E> class [[nodiscard]] Expected {
public:
    // Implicit, so a function can simply return its value.
    Expected(T value)
        : m_data(std::in_place_index<0>, std::move(value))
    {}
    // Templated on G so that any error type E can be built from is accepted.
    template <typename G>
    Expected(Unexpected<G> error)
        : m_data(std::in_place_index<1>, std::move(error.error))
    {}

    bool hasValue() const { return m_data.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    // On an rvalue Expected, moves the value out instead of copying it.
    T&& value() && { return std::get<0>(std::move(m_data)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(m_data); }

private:
    std::variant<T, E> m_data;
};

// For operations with no result, only a failure flag and an error are stored.
template <typename E> class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    template <typename G>
    Expected(Unexpected<G> error)
        : m_error(std::move(error.error))
        , m_failed(true)
    {}

    bool hasValue() const { return !m_failed; }
    explicit operator bool() const { return hasValue(); }
    const E& error() const { return m_error; }

private:
    // Default-initialised when there is no error, so E must be default-constructible.
    E m_error{};
    bool m_failed = false;
};

} // namespace velnor
