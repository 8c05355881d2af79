// The conversions on the audio threads: system-audio float to 16-bit with its energy log, the
// microphone's first-channel resampling to 16 kHz with its buffer sizes and energy pacing, and the
// echo canceller on a synthetic echo.
#include "LogCapture.h"
#include "audio/AudioDebugger.h"
#include "audio/EchoCanceller.h"
#include "audio/MicTap.h"
#include "audio/Resampler.h"
#include "audio/SpeakerStreamOutput.h"
#include "core/AsyncStream.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cmath>
#include <numbers>
#include <random>

using velnor::AsyncStream;
using velnor::EchoCanceller;
using velnor::MicTap;
using velnor::Resampler;
using velnor::SpeakerStreamOutput;
using namespace std::chrono_literals;

namespace {

const QString kSpeaker = QStringLiteral("com.velnor.stt.SpeakerCapture");
const QString kMic = QStringLiteral("com.velnor.stt.MicCapture");

// Copies the floats into bytes in the machine's own byte order, the form in which the sound server
// hands system audio to the speaker output and the raw debug stage stores it.
QByteArray floatBytes(const std::vector<float>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      qsizetype(samples.size() * sizeof(float)));
}

// Reads the bytes as little-endian 16-bit samples; a trailing odd byte is dropped because the
// count is bytes / 2, so 5 bytes give 2 samples.
std::vector<qint16> int16s(const QByteArray& bytes)
{
    std::vector<qint16> out(size_t(bytes.size() / 2));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    }
    return out;
}

// Takes only what is already queued: tryNext never waits, so this returns as soon as the stream
// holds nothing more, possibly with an empty vector.
std::vector<QByteArray> drain(AsyncStream<QByteArray>& stream)
{
    std::vector<QByteArray> out;
    while (auto chunk = stream.tryNext()) {
        out.push_back(*chunk);
    }
    return out;
}

// Builds a resampler from the given rate to 16 kHz and a MicTap that writes into the stream;
// returns null when the resampler cannot be made, which callers check with QVERIFY(tap). The echo
// canceller and debugger stay empty unless given.
std::unique_ptr<MicTap> makeTap(std::uint32_t rate, int channels, double interval,
                                AsyncStream<QByteArray>& stream,
                                std::shared_ptr<EchoCanceller> canceller = {},
                                std::shared_ptr<velnor::AudioDebugger> debugger = {})
{
    auto resampler = Resampler::create(rate, 16000);
    if (!resampler) {
        return nullptr;
    }
    return std::make_unique<MicTap>(rate, channels, interval, std::move(resampler.value()),
                                    std::move(canceller), stream.writer(), std::move(debugger));
}

// Root mean square over the half-open range [from, to); the max with 1 makes an empty range give 0
// instead of dividing by zero. The caller must keep to within x.size().
double rms(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to; ++i) {
        sum += double(x[i]) * x[i];
    }
    return std::sqrt(sum / double(std::max<size_t>(1, to - from)));
}

} // namespace

class TestAudioConversion : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected values are the samples times 32767, truncated toward zero and clamped: 0.5
    // gives 16383.5, truncated to 16383; 2.0 and -3.0 are clamped to ±32767; the test expects NaN
    // to come out as 32767. All eight samples arrive as one chunk.
    void speakerSamplesBecomeClampedTruncatedIntegers()
    {
        AsyncStream<QByteArray> stream;
        SpeakerStreamOutput output(stream.writer(), nullptr, 3600);
        const std::vector<float> samples{1.0f, -1.0f, 0.5f, 2.0f, -3.0f, std::nanf(""), 0.0f, -0.5f};
        const QByteArray bytes = floatBytes(samples);
        output.receive(bytes.constData(), size_t(bytes.size()));
        const auto chunks = drain(stream);
        QCOMPARE(chunks.size(), size_t(1));
        QCOMPARE(int16s(chunks[0]),
                 (std::vector<qint16>{32767, -32767, 16383, 32767, -32767, 32767, 0, -16383}));
    }

    // Rows: 4096 bytes are 1024 floats, so 2048 bytes at 16 bit. 6 bytes hold one whole float plus
    // two stray bytes, giving one sample (2 bytes). Below 4 bytes there is no whole sample, so no
    // chunk is expected; -1 marks those rows.
    void speakerBufferSizes_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("chunkBytes"); // -1: ignored
        QTest::newRow("4096 bytes") << 4096 << 2048;
        QTest::newRow("6 bytes") << 6 << 2;
        QTest::newRow("4 bytes") << 4 << 2;
        QTest::newRow("3 bytes") << 3 << -1;
        QTest::newRow("empty") << 0 << -1;
    }

    void speakerBufferSizes()
    {
        QFETCH(int, bytes);
        QFETCH(int, chunkBytes);
        AsyncStream<QByteArray> stream;
        SpeakerStreamOutput output(stream.writer(), nullptr, 3600);
        const QByteArray data(bytes, '\0');
        output.receive(data.constData(), size_t(data.size()));
        const auto chunks = drain(stream);
        if (chunkBytes < 0) {
            QVERIFY(chunks.empty());
            // Without a whole sample nothing is counted as a tap either.
            QCOMPARE(output.tapCallCount(), qint64(0));
        } else {
            QCOMPARE(chunks.size(), size_t(1));
            QCOMPARE(chunks[0].size(), chunkBytes);
        }
    }

    void speakerRawStageGetsEveryDeliveredByte()
    {
        QTemporaryDir dir;
        // The raw stage must hold the bytes as delivered, stray bytes included, not only whole
        // floats.
        auto debugger = std::make_shared<velnor::AudioDebugger>(dir.path());
        AsyncStream<QByteArray> stream;
        SpeakerStreamOutput output(stream.writer(), debugger, 3600);
        const QByteArray first = floatBytes({0.25f, -0.25f});
        const QByteArray odd = QByteArray(6, '\x11'); // one sample and two stray bytes
        output.receive(first.constData(), size_t(first.size()));
        output.receive(odd.constData(), size_t(odd.size()));
        // Stopping the debugger finishes its files before they are read; the first 44 bytes are
        // the WAV header.
        QCoro::waitFor(debugger->stop());
        QFile file(debugger->filePath(velnor::AudioDebugStage::speakerRaw));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll().mid(44), first + odd);
    }

    void speakerEnergyLineFollowsTheClock()
    {
        velnor::test::LogCapture log;
        auto now = std::chrono::steady_clock::time_point{};
        AsyncStream<QByteArray> stream;
        // The injected clock lets the test step time by hand. With a 5 s interval, the deliveries
        // at 0 to 4 s log nothing; the one at 5 s logs all six deliveries' samples together, 6 × 2
        // = 12.
        SpeakerStreamOutput output(stream.writer(), nullptr, 5.0, [&now] { return now; });
        const QByteArray half = floatBytes({0.5f, -0.5f});
        for (int i = 0; i < 5; ++i) { // 0 .. 4 s: too early
            output.receive(half.constData(), size_t(half.size()));
            now += 1s;
        }
        QVERIFY(log.messages(kSpeaker).isEmpty());
        output.receive(half.constData(), size_t(half.size())); // at 5 s
        QCOMPARE(log.messages(kSpeaker, QtInfoMsg),
                 QStringList{QStringLiteral("Speaker energy: RMS=0.500000 peak=0.500000 samples=12")});

        log.clear();
        // With a zero interval each delivery logs its own two samples, so three deliveries give
        // three lines.
        SpeakerStreamOutput eager(stream.writer(), nullptr, 0.0, [&now] { return now; });
        for (int i = 0; i < 3; ++i) {
            eager.receive(half.constData(), size_t(half.size()));
        }
        QCOMPARE(log.messages(kSpeaker)
                     .filter(QStringLiteral("Speaker energy: RMS=0.500000 peak=0.500000 samples=2"))
                     .size(),
                 3);
    }

    // The rows expect interval × rate / 1600 rounded half away from zero and never below 1. For
    // example, 44.1 kHz × 5 s / 1600 = 137.8 gives 138, and 16 kHz × 0.25 s / 1600 = 2.5 gives 3.
    // Zero, negative and NaN intervals give 1.
    void energyLogEveryTaps_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("interval");
        QTest::addColumn<qint64>("taps");
        QTest::newRow("48 kHz, 2 s") << 48000.0 << 2.0 << qint64(60);
        QTest::newRow("48 kHz, 5 s") << 48000.0 << 5.0 << qint64(150);
        QTest::newRow("48 kHz, 0 s") << 48000.0 << 0.0 << qint64(1);
        QTest::newRow("48 kHz, one tap's time") << 48000.0 << (1.0 / 30.0) << qint64(1);
        QTest::newRow("44.1 kHz, 5 s") << 44100.0 << 5.0 << qint64(138);
        QTest::newRow("half rounds away from zero") << 16000.0 << 0.25 << qint64(3);
        QTest::newRow("1.5 becomes 2") << 16000.0 << 0.15 << qint64(2);
        QTest::newRow("negative interval") << 48000.0 << -3.0 << qint64(1);
        QTest::newRow("not a number") << 48000.0 << std::nan("") << qint64(1);
    }

    void energyLogEveryTaps()
    {
        QFETCH(double, rate);
        QFETCH(double, interval);
        QFETCH(qint64, taps);
        QCOMPARE(MicTap::energyLogEveryTaps(rate, interval), taps);
    }

    // At 48 kHz with a 2 s interval the energy line comes every 60th tap, so 130 taps log at taps
    // 60 and 120. Only the leading digit of the output RMS is checked. Every process call still
    // yields one chunk.
    void micEnergyLineComesEveryNthBuffer()
    {
        velnor::test::LogCapture log;
        AsyncStream<QByteArray> stream;
        auto tap = makeTap(48000, 1, 2.0, stream);
        QVERIFY(tap);
        std::vector<float> buffer(1600, 0.25f);
        for (int i = 0; i < 130; ++i) {
            tap->process(buffer.data(), buffer.size());
        }
        const QStringList lines = log.messages(kMic).filter(QStringLiteral("Energy: "));
        QCOMPARE(lines.size(), 2); // taps 60 and 120
        QVERIFY2(lines[1].startsWith(QStringLiteral("Energy: rawRMS=0.250000 rawPeak=0.250000 outRMS=0.2")),
                 qPrintable(lines[1]));
        QCOMPARE(drain(stream).size(), size_t(130));
    }

    // 1599 and 441 frames are rows whose frame count does not divide evenly by the rate ratio; the
    // rows with echo cancellation run the same checks through the canceller.
    void micChunksNeverExceedTheirInputShare_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("aec");
        QTest::newRow("48 kHz, 1600") << 48000 << 1600 << false;
        QTest::newRow("48 kHz, 1599, echo cancelled") << 48000 << 1599 << true;
        QTest::newRow("44.1 kHz, 1600") << 44100 << 1600 << false;
        QTest::newRow("44.1 kHz, 441, echo cancelled") << 44100 << 441 << true;
        QTest::newRow("16 kHz, 1600") << 16000 << 1600 << false;
        QTest::newRow("96 kHz, 1600") << 96000 << 1600 << false;
        QTest::newRow("8 kHz, 1600") << 8000 << 1600 << true;
    }

    void micChunksNeverExceedTheirInputShare()
    {
        QFETCH(int, rate);
        QFETCH(int, frames);
        QFETCH(bool, aec);
        AsyncStream<QByteArray> stream;
        std::shared_ptr<EchoCanceller> canceller;
        if (aec) {
            auto created = EchoCanceller::create();
            QVERIFY(created.hasValue());
            canceller = std::move(created.value());
        }
        auto tap = makeTap(std::uint32_t(rate), 1, 3600, stream, canceller);
        QVERIFY(tap);
        // Capacity is frames × 16000 / rate rounded up. For example, 1599 frames at 48 kHz give
        // 533, and 441 at 44.1 kHz give 160.
        const size_t capacity = MicTap::outputCapacity(size_t(frames), std::uint32_t(rate));
        QCOMPARE(capacity, size_t((qint64(frames) * 16000 + rate - 1) / rate));
        std::vector<float> buffer(static_cast<size_t>(frames));
        size_t phase = 0;
        // Integer division over 3 s of input: 48000 × 3 / 1600 = 90 buffers; with 1599 frames it
        // is still 90.
        const int buffers = rate * 3 / frames; // 3 s
        for (int b = 0; b < buffers; ++b) {
            for (auto& s : buffer) {
                s = 0.3f * float(std::sin(2 * std::numbers::pi * 440.0 * double(phase++) / rate));
            }
            tap->process(buffer.data(), buffer.size());
        }
        // Held back by the filters after 1.5 s and after 3 s: a fixed delay that never grows.
        std::vector<size_t> heldBack;
        size_t total = 0;
        size_t count = 0;
        for (const QByteArray& chunk : drain(stream)) {
            // Each chunk holds 16-bit samples, so its size in bytes may be at most twice the
            // capacity.
            QVERIFY(size_t(chunk.size()) <= 2 * capacity);
            total += size_t(chunk.size()) / 2;
            ++count;
            // Held back means the samples the input so far should yield at 16 kHz minus the
            // samples received. It is measured at the halfway chunk and at the last chunk.
            if (count == size_t(buffers / 2) || count == size_t(buffers)) {
                heldBack.push_back(size_t(qint64(count) * frames * 16000 / rate) - total);
            }
        }
        QCOMPARE(count, size_t(buffers)); // one chunk per buffer
        QCOMPARE(heldBack.size(), size_t(2));
        // The delay must stay under 2000 samples and grow by no more than one buffer's capacity
        // between the two points.
        QVERIFY2(heldBack[1] < 2000 && heldBack[1] <= heldBack[0] + capacity,
                 qPrintable(QStringLiteral("held back %1, then %2").arg(heldBack[0]).arg(heldBack[1])));
    }

    void micUsesTheFirstChannelOnlyAndResamplesTheTone()
    {
        velnor::test::LogCapture log;
        QTemporaryDir dir;
        auto debugger = std::make_shared<velnor::AudioDebugger>(dir.path());
        AsyncStream<QByteArray> stream;
        // Two interleaved channels at 48 kHz; the ratio 48000 / 16000 = 3 is checked first.
        auto tap = makeTap(48000, 2, 3600, stream, {}, debugger);
        QVERIFY(tap);
        QCOMPARE(tap->ratio(), 3.0);
        std::vector<float> stereo(1600 * 2);
        std::vector<float> firstChannel;
        size_t n = 0;
        for (int b = 0; b < 60; ++b) { // 2 s
            for (size_t i = 0; i < 1600; ++i, ++n) {
                stereo[2 * i] = 0.5f * float(std::sin(2 * std::numbers::pi * 1000.0 * double(n) / 48000.0));
                stereo[2 * i + 1] = 0.9f; // a loud second channel that must not leak in
                firstChannel.push_back(stereo[2 * i]);
            }
            // The frame count is 1600 even though the buffer holds 3200 floats, because each frame
            // carries both channels.
            tap->process(stereo.data(), 1600);
        }
        QCoro::waitFor(debugger->stop());

        std::vector<float> out;
        for (const QByteArray& chunk : drain(stream)) {
            for (qint16 v : int16s(chunk)) {
                out.push_back(float(v) / 32768.0f);
            }
        }
        // Sixty buffers of 1600 frames divided by 3 give 32000 samples at 16 kHz, less what the
        // filter still holds.
        QVERIFY(out.size() > 31000);
        // A 1 kHz sine of amplitude 0.5: RMS 0.354, 2 zero crossings per ms, nothing of the 0.9.
        QVERIFY(std::abs(rms(out, 1000, out.size()) - 0.3536) < 0.01);
        int crossings = 0;
        for (size_t i = 1001; i < 17000; ++i) {
            crossings += (out[i - 1] < 0) != (out[i] < 0);
        }
        QVERIFY2(std::abs(crossings - 2000) <= 2, qPrintable(QString::number(crossings)));

        QFile raw(debugger->filePath(velnor::AudioDebugStage::micRaw));
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // The raw stage must hold exactly the first channel's floats, in order.
        QCOMPARE(raw.readAll().mid(44), floatBytes(firstChannel));
    }

    void micFirstBuffersMayBeEmptyButAreStillDelivered()
    {
        AsyncStream<QByteArray> stream;
        auto tap = makeTap(48000, 1, 3600, stream);
        QVERIFY(tap);
        std::vector<float> tiny(3, 0.1f);
        // Three frames at ratio 3 make at most one output sample, and the filter keeps it back.
        tap->process(tiny.data(), tiny.size()); // the filter holds these back
        const auto chunks = drain(stream);
        QCOMPARE(chunks.size(), size_t(1));
        QVERIFY(chunks[0].isEmpty());
        // The empty chunk is still delivered, and the call still counts as a tap.
        QCOMPARE(tap->tapCallCount(), qint64(1));
    }

    void echoCancellerRemovesASyntheticEcho_data()
    {
        // The sound server hands both ends over in buffers of their own sizes (samples at 16 kHz).
        QTest::addColumn<int>("nearBlock");
        // The 533-sample rows do not line up with 160-sample frames, so the canceller must buffer
        // partial blocks.
        QTest::addColumn<int>("farBlock");
        QTest::newRow("10 ms frames on both ends") << 160 << 160;
        QTest::newRow("microphone 33 ms, far end 30 ms") << 533 << 480;
        QTest::newRow("microphone 10 ms, far end 30 ms") << 160 << 480;
    }

    void echoCancellerRemovesASyntheticEcho()
    {
        QFETCH(int, nearBlock);
        QFETCH(int, farBlock);
        auto created = EchoCanceller::create();
        QVERIFY(created.hasValue());
        auto canceller = std::move(created.value());

        // Far end: noise in bursts, like speech. Near end: its echo 40 ms later at half the level.
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.15f);
        const size_t total = 16000 * 12;
        // 640 samples is 40 ms at 16 kHz. The bursts switch every 4800 samples (0.3 s): two on,
        // one off.
        const size_t delay = 640;
        std::vector<float> far(total);
        std::vector<float> near(total);
        for (size_t i = 0; i < total; ++i) {
            const bool talking = (i / 4800) % 3 != 2;
            far[i] = talking ? noise(rng) : 0.0f;
            near[i] = i >= delay ? 0.5f * far[i - delay] : 0.0f;
        }
        // Each buffer is handed over once its last sample has been recorded, the near end first
        // when both complete at once.
        std::vector<float> out;
        size_t nearSent = 0;
        size_t farSent = 0;
        // Simulated time advances in 10 ms steps of 160 samples. Each inner loop hands over every
        // block whose last sample lies at or before now, near end first.
        for (size_t now = 160; now <= total; now += 160) {
            while (nearSent + size_t(nearBlock) <= now) {
                canceller->processNearEnd(near.data() + nearSent, size_t(nearBlock), out);
                nearSent += size_t(nearBlock);
            }
            while (farSent + size_t(farBlock) <= now) {
                canceller->analyzeFarEnd(far.data() + farSent, size_t(farBlock));
                farSent += size_t(farBlock);
            }
        }
        // Output comes in whole 160-sample frames. For example, 533-sample blocks send 360 × 533 =
        // 191880 samples, giving 1199 frames or 191840 samples.
        QCOMPARE(out.size(), nearSent / 160 * 160);
        // Measured on the last 4 s, once the filter has converged.
        const size_t end = out.size();
        // Echo reduction in dB over the last 64000 samples. The 1e-9 floor keeps a silent output
        // from dividing by zero. Above 30 dB, the echo left is under about 1/31.6 of the near
        // end's RMS.
        const double erle =
            20 * std::log10(rms(near, end - 64000, end) / std::max(1e-9, rms(out, end - 64000, end)));
        qInfo("echo reduced by %.1f dB", erle);
        QVERIFY2(erle > 30, qPrintable(QString::number(erle)));
    }
};

QTEST_GUILESS_MAIN(TestAudioConversion)
#include "tst_audioconversion.moc"
