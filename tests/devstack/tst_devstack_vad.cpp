// The relay's energy voice detector: where utterances start and end in 16 kHz audio.
#include "SttTestClient.h"
#include "relay/EnergyVad.h"

#include <QTest>

using velnor::devstack::EnergyVad;
using velnor::devstack::VadEvent;
using velnor::test::SttTestClient;

namespace {
// Counts start and end events and totals the audio carried by any event.
struct Summary {
    int starts = 0;
    int ends = 0;
    qint64 speechBytes = 0;
};

// Feeds the audio in chunks of chunkBytes; the last chunk may be shorter.
Summary run(EnergyVad& vad, const QByteArray& pcm, int chunkBytes)
{
    Summary summary;
    // 3200 bytes are 100 ms at 16 kHz 16-bit mono; 777 is odd, so chunks split samples across feed
    // calls.
    for (qsizetype offset = 0; offset < pcm.size(); offset += chunkBytes) {
        for (const VadEvent& event : vad.feed(pcm.mid(offset, chunkBytes))) {
            summary.starts += event.kind == VadEvent::Kind::SpeechStarted;
            summary.ends += event.kind == VadEvent::Kind::SpeechEnded;
            summary.speechBytes += event.pcm.size();
        }
    }
    return summary;
}
} // namespace

class TestDevstackVad : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void utterances_data();
    void utterances();
};

void TestDevstackVad::utterances_data()
{
    QTest::addColumn<QByteArray>("pcm");
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("ends");
    const QByteArray quiet = SttTestClient::silence(1000);
    // Two seconds of silence in all.
    QTest::newRow("silence") << quiet + quiet << 3200 << 0 << 0;
    QTest::newRow("quiet hum") << SttTestClient::tone(2000, 0.002) << 3200 << 0 << 0;
    QTest::newRow("a click") << quiet + SttTestClient::tone(40) + quiet << 3200 << 0 << 0;
    QTest::newRow("one utterance") << quiet + SttTestClient::tone(1000) + quiet << 3200 << 1 << 1;
    QTest::newRow("odd-sized chunks") << quiet + SttTestClient::tone(1000) + quiet << 777 << 1 << 1;
    QTest::newRow("short pause inside")
        << SttTestClient::tone(500) + SttTestClient::silence(300) + SttTestClient::tone(500) + quiet << 3200
        << 1 << 1;
    QTest::newRow("two utterances") << SttTestClient::tone(500) + quiet + SttTestClient::tone(500) + quiet
                                    << 3200 << 2 << 2;
    // 25 seconds of one tone is cut once and speech starts again, giving two starts and one end,
    // with the second utterance still open.
    QTest::newRow("endless speech is cut") << SttTestClient::tone(25000) << 3200 << 2 << 1;
    QTest::newRow("still speaking") << quiet + SttTestClient::tone(1000) << 3200 << 1 << 0;
}

void TestDevstackVad::utterances()
{
    QFETCH(QByteArray, pcm);
    QFETCH(int, chunkBytes);
    QFETCH(int, starts);
    QFETCH(int, ends);
    EnergyVad vad;
    const Summary summary = run(vad, pcm, chunkBytes);
    QCOMPARE(summary.starts, starts);
    QCOMPARE(summary.ends, ends);
    // Events never carry more audio than was fed in.
    QVERIFY(summary.speechBytes <= pcm.size());
    // Only when every utterance has ended must the detector be out of speech; the "still speaking"
    // and cut rows leave it in speech.
    if (starts > 0 && ends == starts) {
        QVERIFY(!vad.inSpeech());
    }
}

QTEST_GUILESS_MAIN(TestDevstackVad)
#include "tst_devstack_vad.moc"
