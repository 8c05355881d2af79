// The async primitives every service is built on: cancellation, the single-consumer stream,
// one-shot values, cancellable sleeps, deadlines and task handles.
#include "core/AsyncStream.h"
#include "core/Cancellation.h"
#include "core/Deadline.h"
#include "core/OneShot.h"
#include "core/Sleep.h"
#include "core/TaskHandle.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using velnor::AsyncStream;
using velnor::CancellationSource;
using velnor::CancellationToken;
using velnor::Deadline;
using velnor::OneShot;
using velnor::TaskHandle;

namespace {

// Reads a stream until it ends, recording what arrived and on which thread the reader resumed.
struct Reader {
    std::vector<int> received;
    std::vector<QThread*> resumedOn;
    bool done = false;

    QCoro::Task<> run(AsyncStream<int>& stream, CancellationToken token)
    {
        while (auto value = co_await stream.next(token)) {
            received.push_back(*value);
            resumedOn.push_back(QThread::currentThread());
        }
        done = true;
    }
};

// An object whose loop holds it weakly, as services do.
class Owner : public QObject {
public:
    AsyncStream<int> stream;
    CancellationSource cancel;
    int handled = 0;
};

QCoro::Task<> ownedLoop(QPointer<Owner> owner, AsyncStream<int>* stream, CancellationToken token,
                        bool* finished)
{
    while (true) {
        auto value = co_await stream->next(token);
        if (!owner || !value) {
            break;
        }
        ++owner->handled;
    }
    *finished = true;
}

} // namespace

class TestAsync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamDeliversEverythingPushedFromAnotherThreadInOrder()
    {
        AsyncStream<int> stream;
        Reader reader;
        CancellationSource source;
        auto task = reader.run(stream, source.token());

        constexpr int kCount = 20000;
        std::thread producer([writer = stream.writer()] {
            for (int i = 0; i < kCount; ++i) {
                writer.push(i);
                if (i % 997 == 0) {
                    std::this_thread::sleep_for(1ms); // let the reader catch up and wait again
                }
            }
            writer.finish();
        });
        QTRY_VERIFY_WITH_TIMEOUT(reader.done, 20000);
        producer.join();

        QCOMPARE(reader.received.size(), size_t(kCount));
        for (int i = 0; i < kCount; ++i) {
            QCOMPARE(reader.received[i], i);
        }
        for (QThread* thread : reader.resumedOn) {
            QCOMPARE(thread, QThread::currentThread());
        }
    }

    void streamCancelWakesTheReaderAndLosesNothing()
    {
        AsyncStream<int> stream;
        Reader reader;
        auto source = std::make_unique<CancellationSource>();
        auto task = reader.run(stream, source->token());
        stream.push(1);
        QTRY_COMPARE(reader.received.size(), size_t(1));

        source->cancel();
        QTRY_VERIFY(reader.done);
        stream.push(2); // after the reader was cancelled: kept for the next read

        Reader second;
        CancellationSource secondSource;
        auto secondTask = second.run(stream, secondSource.token());
        QTRY_COMPARE(second.received, std::vector<int>{2});
        stream.finish();
        QTRY_VERIFY(second.done);
    }

    void streamCancelFromAnotherThreadResumesOnTheReadersThread()
    {
        AsyncStream<int> stream;
        Reader reader;
        CancellationSource source;
        auto task = reader.run(stream, source.token());
        QThread* readerThread = QThread::currentThread();
        QThread* resumedOn = nullptr;
        auto watcher = [](AsyncStream<int>& s, CancellationToken t, QThread** where) -> QCoro::Task<> {
            (void)s;
            co_await velnor::sleepFor(1h, t);
            *where = QThread::currentThread();
        }(stream, source.token(), &resumedOn);

        std::thread canceller([&source] { source.cancel(); });
        canceller.join();
        QTRY_VERIFY(reader.done);
        QTRY_COMPARE(resumedOn, readerThread);
    }

    void streamFinishWakesTheReaderAfterQueuedElements()
    {
        AsyncStream<int> stream;
        Reader reader;
        auto task = reader.run(stream, {});
        QCoreApplication::processEvents(); // whatever was posted has run: the reader still waits
        QVERIFY(!reader.done);
        stream.push(7);
        stream.push(8);
        stream.finish();
        stream.push(9); // after finish: dropped
        QTRY_VERIFY(reader.done);
        QCOMPARE(reader.received, (std::vector<int>{7, 8}));
        QVERIFY(!stream.writer().isOpen());
    }

    void streamAlreadyCancelledTokenDoesNotWait()
    {
        AsyncStream<int> stream;
        stream.push(1);
        CancellationSource source;
        source.cancel();
        auto value = QCoro::waitFor(stream.next(source.token()));
        QVERIFY(!value.has_value());
        QCOMPARE(stream.tryNext(), std::optional<int>(1));
    }

    void consumerWhoseOwnerIsDestroyedEndsWithoutTouchingIt()
    {
        auto* owner = new Owner;
        AsyncStream<int>::Writer writer = owner->stream.writer();
        bool finished = false;
        auto task = ownedLoop(QPointer<Owner>(owner), &owner->stream, owner->cancel.token(), &finished);
        writer.push(1);
        QTRY_COMPARE(owner->handled, 1);

        // The owner's destructor cancels its source and drops its stream's reading end; the loop
        // must wake, see the owner gone and stop. Under ASan a touch of the dead owner fails here.
        delete owner;
        writer.push(2);
        QTRY_VERIFY(finished);
        QVERIFY(!writer.isOpen());
    }

    void oneShotFirstSetWinsAndWakesEveryWaiter()
    {
        OneShot<QString> ready;
        std::optional<QString> a;
        std::optional<QString> b;
        auto waitInto = [](OneShot<QString> shot, std::optional<QString>* out) -> QCoro::Task<> {
            *out = co_await shot.wait();
        };
        auto ta = waitInto(ready, &a);
        auto tb = waitInto(ready, &b);
        std::thread setter([ready] {
            ready.set(QStringLiteral("first"));
            ready.set(QStringLiteral("second"));
        });
        setter.join();
        QTRY_COMPARE(a, std::optional<QString>(QStringLiteral("first")));
        QTRY_COMPARE(b, std::optional<QString>(QStringLiteral("first")));
        QCOMPARE(QCoro::waitFor(ready.wait()), std::optional<QString>(QStringLiteral("first")));
    }

    void deadlineTellsTimeoutFromCancellationFromSuccess()
    {
        // Times out.
        {
            OneShot<bool> never;
            Deadline deadline(20ms);
            QVERIFY(!QCoro::waitFor(never.wait(deadline.token())).has_value());
            QVERIFY(deadline.expired());
        }
        // The parent is cancelled first.
        {
            OneShot<bool> never;
            CancellationSource parent;
            Deadline deadline(1h, parent.token());
            QTimer::singleShot(5ms, [&parent] { parent.cancel(); });
            QVERIFY(!QCoro::waitFor(never.wait(deadline.token())).has_value());
            QVERIFY(!deadline.expired());
        }
        // The value arrives in time.
        {
            OneShot<bool> ready;
            Deadline deadline(1h);
            QTimer::singleShot(5ms, [ready] { ready.set(true); });
            QCOMPARE(QCoro::waitFor(ready.wait(deadline.token())), std::optional<bool>(true));
            QVERIFY(!deadline.expired());
        }
    }

    void sleepRunsItsCourseOrEndsAtCancel()
    {
        QCOMPARE(QCoro::waitFor(velnor::sleepFor(10ms)), true);

        CancellationSource source;
        std::optional<bool> result;
        auto task = [](CancellationToken token, std::optional<bool>* out) -> QCoro::Task<> {
            *out = co_await velnor::sleepFor(1h, token);
        }(source.token(), &result);
        QCoreApplication::processEvents(); // whatever was posted has run: the sleep goes on
        QVERIFY(!result.has_value());
        source.cancel();
        QTRY_COMPARE(result, std::optional<bool>(false));
    }

    void taskHandleCancelAndDestroyStopTheBody()
    {
        // cancel() wakes the body; finished() resumes once it has returned. The body's captured
        // state must outlive its awaits (checked by ASan).
        std::vector<QString> trace;
        auto handle = TaskHandle::start(
            [&trace, label = QStringLiteral("loop")](CancellationToken token) -> QCoro::Task<> {
                trace.push_back(label + QStringLiteral(" start"));
                const bool slept = co_await velnor::sleepFor(1h, token);
                trace.push_back(label + (slept ? QStringLiteral(" slept") : QStringLiteral(" cancelled")));
            });
        QVERIFY(!handle.isFinished());
        handle.cancel();
        QCOMPARE(QCoro::waitFor(handle.finished()), std::optional<bool>(true));
        QCOMPARE(trace,
                 (std::vector<QString>{QStringLiteral("loop start"), QStringLiteral("loop cancelled")}));

        // Destroying the handle cancels the body too.
        bool ended = false;
        {
            auto scoped = TaskHandle::start([&ended](CancellationToken token) -> QCoro::Task<> {
                co_await velnor::sleepFor(1h, token);
                ended = true;
            });
        }
        QTRY_VERIFY(ended);
    }

    void cancellationCallbacksAndLinks()
    {
        // A callback with a context runs later on the context's thread, and not once unregistered.
        {
            CancellationSource source;
            QObject context;
            int runs = 0;
            auto kept = source.token().onCancel(&context, [&runs] { ++runs; });
            auto dropped = source.token().onCancel(&context, [&runs] { runs += 100; });
            dropped.reset();
            source.cancel();
            QCOMPARE(runs, 0); // not inside cancel()
            QTRY_COMPARE(runs, 1);
            QCoreApplication::sendPostedEvents(); // nothing else was posted
            QCOMPARE(runs, 1);
        }
        // A context destroyed before the cancellation is left alone.
        {
            CancellationSource source;
            auto context = std::make_unique<QObject>();
            bool ran = false;
            auto registration = source.token().onCancel(context.get(), [&ran] { ran = true; });
            context.reset();
            source.cancel();
            QCoreApplication::sendPostedEvents(); // nothing was posted for it, or it was dropped
            QVERIFY(!ran);
        }
        // A child follows its parent, never the other way; a cancelled token calls back at once.
        {
            CancellationSource parent;
            CancellationSource child(parent.token());
            CancellationSource grandchild(child.token());
            child.cancel();
            QVERIFY(grandchild.isCancelled());
            QVERIFY(!parent.isCancelled());
            bool immediate = false;
            auto registration = child.token().onCancel([&immediate] { immediate = true; });
            QVERIFY(immediate);

            CancellationSource second(parent.token());
            parent.cancel();
            QVERIFY(second.isCancelled());
        }
        // The default token never cancels.
        QVERIFY(!CancellationToken().isCancelled());
        QVERIFY(!CancellationToken().canBeCancelled());
    }
};

QTEST_GUILESS_MAIN(TestAsync)
#include "tst_async.moc"
