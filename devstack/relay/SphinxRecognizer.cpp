#include "relay/SphinxRecognizer.h"

#include "relay/SphinxWorker.h"

namespace velnor::devstack {

SphinxRecognizer::SphinxRecognizer(const QString& modelDir, QObject* parent)
    : Recognizer(parent)
{
    auto* worker = new SphinxWorker(modelDir);
    worker->moveToThread(&m_thread);
    m_worker = worker;
    connect(&m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &SphinxWorker::partialResult, this, &Recognizer::partialResult);
    connect(worker, &SphinxWorker::finalResult, this, &Recognizer::finalResult);
    connect(worker, &SphinxWorker::failed, this, &Recognizer::failed);
    m_thread.setObjectName(QStringLiteral("pocketsphinx"));
    m_thread.start();
}

SphinxRecognizer::~SphinxRecognizer()
{
    m_queue->stopped = true; // what is still queued is dropped, not decoded for nobody
    m_thread.quit();
    m_thread.wait();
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
