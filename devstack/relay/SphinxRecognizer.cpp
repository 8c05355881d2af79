#include "relay/SphinxRecognizer.h"

#include "DevstackOptions.h"
#include "relay/SphinxWorker.h"

#include <QCoreApplication>
#include <QMutex>
#include <QPointer>

namespace velnor::devstack {

namespace {
// The share of the general English model mixed into the interview one: enough to hear everyday
// words the interview corpus lacks, little enough that interview questions keep their shape
// (bench/README.md, the recogniser).
constexpr double kGeneralShare = 0.05;

// Decoding threads of recognisers that are gone, finishing what they were doing.
QMutex g_endingLock;
QList<QThread*> g_ending;
int g_active = 0; // recognisers there are (main thread only)

// Deletes the threads that have finished, and the one that says it finishes (or all of them,
// waiting, when wait is set).
void reapEndedThreads(bool wait, QThread* finishing = nullptr)
{
    QList<QThread*> done;
    {
        QMutexLocker locker(&g_endingLock);
        for (auto it = g_ending.begin(); it != g_ending.end();) {
            if (wait || *it == finishing || (*it)->isFinished()) {
                done.append(*it);
                it = g_ending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (QThread* thread : std::as_const(done)) {
        thread->wait();
        delete thread;
    }
}
} // namespace

SphinxModel sphinxModelFor(const DevstackOptions& options)
{
    SphinxModel model;
    model.acousticDir = options.sphinxModelDir + QStringLiteral("/en-us");
    const QString generalLm = options.sphinxModelDir + QStringLiteral("/en-us.lm.bin");
    const QString generalDict = options.sphinxModelDir + QStringLiteral("/cmudict-en-us.dict");
    if (options.sphinxLm == QLatin1String("general")) {
        model.lm = generalLm;
        model.dict = generalDict;
        return model;
    }
    model.lm = options.interviewModelDir + QStringLiteral("/interview.lm");
    model.dict = options.interviewModelDir + QStringLiteral("/interview.dict");
    if (options.sphinxLm == QLatin1String("interview")) {
        model.mixLm = generalLm;
        model.mixDict = options.interviewModelDir + QStringLiteral("/interview-mixed.dict");
        model.mixWeight = kGeneralShare;
    }
    return model;
}

SphinxRecognizer::SphinxRecognizer(const SphinxModel& model, QObject* parent)
    : Recognizer(parent)
    , m_thread(new QThread)
{
    reapEndedThreads(false);
    ++g_active;
    auto* worker = new SphinxWorker(model);
    worker->moveToThread(m_thread);
    m_worker = worker;
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    // Once it has ended, the thread is deleted.
    connect(
        m_thread, &QThread::finished, QCoreApplication::instance(),
        [thread = QPointer<QThread>(m_thread)] { reapEndedThreads(false, thread.data()); },
        Qt::QueuedConnection);
    connect(worker, &SphinxWorker::partialResult, this, &Recognizer::partialResult);
    connect(worker, &SphinxWorker::finalResult, this, &Recognizer::finalResult);
    connect(worker, &SphinxWorker::failed, this, &Recognizer::failed);
    m_thread->setObjectName(QStringLiteral("pocketsphinx"));
    m_thread->start();
}

SphinxRecognizer::~SphinxRecognizer()
{
    // Not waited for here: the server goes on while the thread finishes the piece it decodes
    // (or the model it loads); what is still queued is dropped, not decoded for nobody.
    m_queue->stopped = true;
    --g_active;
    m_thread->quit();
    {
        QMutexLocker locker(&g_endingLock);
        g_ending.append(m_thread);
    }
    reapEndedThreads(false);
}

void SphinxRecognizer::waitForEndedThreads()
{
    reapEndedThreads(true);
}

int SphinxRecognizer::liveDecoders()
{
    reapEndedThreads(false);
    QMutexLocker locker(&g_endingLock);
    return g_active + int(g_ending.size());
}

void SphinxRecognizer::feed(const QByteArray& pcm)
{
    auto* worker = static_cast<SphinxWorker*>(m_worker);
    m_queue->bytes += pcm.size();
    QMetaObject::invokeMethod(
        worker,
        [worker, pcm, queue = m_queue] {
            if (!queue->stopped) {
                worker->feed(pcm);
            }
            queue->bytes -= pcm.size();
        },
        Qt::QueuedConnection);
}

qint64 SphinxRecognizer::queuedBytes() const
{
    return m_queue->bytes;
}

} // namespace velnor::devstack
