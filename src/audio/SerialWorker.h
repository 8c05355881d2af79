// A thread of its own that runs queued jobs one at a time, in the order they were queued, so that
// slow work (disk) never holds up the thread that queues it.
//
// Threading: post() may be called from any thread and never waits for a job. The destructor runs
// every job still queued, then joins the thread; it must not be called from a job.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velnor {

class SerialWorker {
public:
    SerialWorker();
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace velnor
