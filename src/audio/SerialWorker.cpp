/*
 * Runs a worker thread that sleeps on m_wake. post() queues under m_mutex, each job runs outside
 * the lock, and run() empties the queue before it honours m_quit.
 */
#include "audio/SerialWorker.h"

namespace velnor {

SerialWorker::SerialWorker()
    : m_thread([this] { run(); })
{}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialWorker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialWorker::run()
{
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                return; // quit, and nothing left to do
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

} // namespace velnor
