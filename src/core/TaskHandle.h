// A running coroutine that can be cancelled and awaited: the "task handle" of a service's loop.
//
//   m_loop = TaskHandle::start([this, guard = QPointer(this)](CancellationToken token) -> QCoro::Task<> {
//       while (auto chunk = co_await stream.next(token)) { if (!guard) co_return; ... }
//   });
//   m_loop->cancel();                 // wakes the loop's awaits through its token
//   co_await m_loop->finished();      // optional: wait until it has returned
//
// The body is given a token that is cancelled by cancel() and when the handle is destroyed. The body
// must check the token (or its owner) after each await and return. Main-thread (or one-thread) use.
//
// Every co_await in this code base stands alone: as a statement, a variable's initializer or an
// assignment's whole right-hand side. It never stands in one branch of a conditional operator, as an
// operand of && or ||, or beside temporaries of a larger expression (a call argument next to a
// temporary QString, one side of a sum): GCC 12 may destroy such a temporary twice. Where a result
// depends on a condition, write an if statement whose branch holds the plain await:
//   auto reply = co_await f();
//   if (service) { reply = co_await f(); }
#pragma once

#include "core/Cancellation.h"
#include "core/OneShot.h"

#include <QCoro/QCoroTask>
#include <memory>
#include <utility>

namespace velnor {

class TaskHandle {
public:
    template <typename Body> static TaskHandle start(Body body)
    {
        TaskHandle handle;
        run(std::move(body), handle.m_source.token(), handle.m_done);
        return handle;
    }

    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() = default; // the source's destructor cancels the body

    void cancel() { m_source.cancel(); }
    bool isCancelled() const { return m_source.isCancelled(); }
    bool isFinished() const { return m_done.isSet(); }

    // co_await handle.finished(token): resumes once the body has returned (true), or when token is
    // cancelled first (std::nullopt).
    OneShot<bool>::WaitAwaiter finished(CancellationToken token = {}) const
    {
        return m_done.wait(std::move(token));
    }

private:
    TaskHandle() = default;

    // The body lives in this coroutine's frame, so a lambda's captures outlive the body's own frame.
    template <typename Body> static QCoro::Task<> run(Body body, CancellationToken token, OneShot<bool> done)
    {
        co_await body(std::move(token));
        done.set(true);
    }

    CancellationSource m_source;
    OneShot<bool> m_done;
};

} // namespace velnor
