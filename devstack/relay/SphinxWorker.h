// The decoding half of SphinxRecognizer; lives on the recogniser's own thread.
#pragma once

#include "relay/EnergyVad.h"

#include <QObject>

struct ps_decoder_s;
struct cmd_ln_s;

namespace velnor::devstack {

class SphinxWorker : public QObject {
    Q_OBJECT
public:
    explicit SphinxWorker(QString modelDir);
    ~SphinxWorker() override;

    void feed(const QByteArray& pcm);

Q_SIGNALS:
    void partialResult(const QString& text);
    void finalResult(const QString& text);
    void failed(const QString& message);

private:
    bool ensureDecoder();
    QString hypothesis();

    QString m_modelDir;
    cmd_ln_s* m_config = nullptr;
    ps_decoder_s* m_decoder = nullptr;
    bool m_broken = false;
    EnergyVad m_vad;
    qint64 m_bytesSincePartial = 0;
    QString m_lastPartial;
};

} // namespace velnor::devstack
