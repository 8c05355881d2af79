// Runs a coroutine to its end from a test function, spinning the event loop meanwhile, and gives
// back its result (which need not be default-constructible).
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace velnor::test {

template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> result;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>* out) -> QCoro::Task<> {
        T value = co_await std::move(inner);
        out->emplace(std::move(value));
    }(std::move(task), &result));
    return std::move(*result);
}

// The error's description of a failed result, for assertion messages; empty on success.
template <typename Result> QString describe(const Result& result)
{
    return result.hasValue() ? QString() : result.error().description();
}

inline void awaitTask(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

} // namespace velnor::test
