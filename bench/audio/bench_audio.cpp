// Audio path figures: CPU per second of audio (the CPU column: each iteration is one second) for the
// microphone path (resampling, echo cancellation, conversion) and the system-audio path, the resampler's
// signal-to-noise ratio on a 1 kHz tone (48 → 16 kHz), and how much the echo canceller removes of a synthetic
// echo of speech.
#include "audio/EchoCanceller.h"
#include "audio/MicTap.h"
#include "audio/Resampler.h"
#include "audio/SpeakerStreamOutput.h"
#include "core/AsyncStream.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <benchmark/benchmark.h>
#include <cmath>
#include <numbers>
#include <random>

using namespace velnor;

namespace {

std::vector<float> tone(double frequency, double rate, std::size_t count, float amplitude,
                        std::size_t offset = 0)
{
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(i + offset) / rate));
    }
    return out;
}

// Speech from espeak-ng at 16 kHz; empty when espeak-ng is missing.
std::vector<float> speech(const QString& text, const QString& voice)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), voice, QStringLiteral("-w"), path, text});
    if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray wav = file.readAll();
    const qsizetype data = wav.indexOf("data");
    if (wav.size() < 44 || data < 0) {
        return {};
    }
    const double rate = qFromLittleEndian<quint32>(wav.constData() + 24);
    std::vector<float> samples;
    for (qsizetype i = data + 8; i + 1 < wav.size(); i += 2) {
        samples.push_back(float(qFromLittleEndian<qint16>(wav.constData() + i)) / 32768.0f);
    }
    auto resampler = Resampler::create(rate, 16000);
    std::vector<float> out;
    (void)resampler.value()->process(samples.data(), samples.size(), out);
    (void)resampler.value()->flush(out);
    return out;
}

void micPath(benchmark::State& state)
{
    const bool aec = state.range(0) != 0;
    AsyncStream<QByteArray> stream;
    std::shared_ptr<EchoCanceller> canceller;
    if (aec) {
        canceller = std::move(EchoCanceller::create().value());
    }
    MicTap tap(48000, 1, 3600, std::move(Resampler::create(48000, 16000).value()), canceller, stream.writer(),
               nullptr);
    const std::vector<float> near = tone(440, 48000, 48000, 0.3f);
    const std::vector<float> far = tone(300, 16000, 16000, 0.3f);
    for (auto _ : state) { // one second of audio per iteration
        for (std::size_t b = 0; b < 30; ++b) {
            if (canceller) {
                for (std::size_t f = 0; f < 10 && (b * 10 + f) < 100; ++f) {
                    canceller->analyzeFarEnd(far.data() + (b * 10 + f) * 160, 160);
                }
            }
            tap.process(near.data() + b * 1600, 1600);
        }
        while (stream.tryNext()) {
        }
    }
}
BENCHMARK(micPath)->Arg(0)->Arg(1)->ArgName("aec")->Unit(benchmark::kMillisecond);

void speakerPath(benchmark::State& state)
{
    AsyncStream<QByteArray> stream;
    SpeakerStreamOutput output(stream.writer(), nullptr, 3600);
    const std::vector<float> samples = tone(440, 16000, 16384, 0.3f);
    for (auto _ : state) { // one second of audio (16 buffers of 1,024 samples) per iteration
        for (std::size_t b = 0; b < 16; ++b) {
            output.receive(reinterpret_cast<const char*>(samples.data() + b * 1024), 1024 * sizeof(float));
        }
        while (stream.tryNext()) {
        }
    }
}
BENCHMARK(speakerPath)->Unit(benchmark::kMicrosecond);

// 1 kHz at 48 kHz through the streaming resampler in 1,600-frame buffers; the output is compared
// with the ideal 1 kHz sine fitted by least squares (amplitude and phase).
void resamplerSnr(benchmark::State& state)
{
    double snr = 0;
    for (auto _ : state) {
        auto resampler = std::move(Resampler::create(48000, 16000).value());
        const std::vector<float> input = tone(1000, 48000, 48000 * 4, 0.5f);
        std::vector<float> out;
        for (std::size_t i = 0; i < input.size(); i += 1600) {
            (void)resampler->process(input.data() + i, 1600, out);
        }
        const std::size_t from = 1600, to = out.size() - 1600; // skip the filter's start and end
        double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
        for (std::size_t n = from; n < to; ++n) {
            const double s = std::sin(2 * std::numbers::pi * 1000.0 * double(n) / 16000.0);
            const double c = std::cos(2 * std::numbers::pi * 1000.0 * double(n) / 16000.0);
            ss += s * s, sc += s * c, cc += c * c, xs += out[n] * s, xc += out[n] * c;
        }
        const double det = ss * cc - sc * sc;
        const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
        double signal = 0, noise = 0;
        for (std::size_t n = from; n < to; ++n) {
            const double fit = a * std::sin(2 * std::numbers::pi * 1000.0 * double(n) / 16000.0) +
                               b * std::cos(2 * std::numbers::pi * 1000.0 * double(n) / 16000.0);
            signal += fit * fit;
            noise += (out[n] - fit) * (out[n] - fit);
        }
        snr = 10 * std::log10(signal / noise);
    }
    state.counters["snr_dB"] = snr;
}
BENCHMARK(resamplerSnr)->Iterations(1)->Unit(benchmark::kMillisecond);

// Far-end speech played by the computer comes back into the microphone 40 ms later at half the
// level, mixed with the user's own speech in between. ERLE is measured on the 10 ms frames where
// only the echo is present (after 3 s of adaptation); near_loss on the frames where only the user
// speaks (how much of the user's voice the processing costs).
void echoReturnLossEnhancement(benchmark::State& state)
{
    const std::vector<float> farSpeech = speech(
        QStringLiteral("Could you walk me through the design of the system you built last year, and what you "
                       "would change about it today? Take your time."),
        QStringLiteral("en-us"));
    const std::vector<float> nearSpeech = speech(
        QStringLiteral("Sure. We split the pipeline into three services and kept the data in one store."),
        QStringLiteral("en+f3"));
    if (farSpeech.empty() || nearSpeech.empty()) {
        state.SkipWithError("espeak-ng is needed for the speech signals");
        return;
    }
    const std::size_t delay = 640;
    const std::size_t nearStart = farSpeech.size() / 2; // the user answers half-way: some double talk
    const std::size_t total = std::max(farSpeech.size() + delay, nearStart + nearSpeech.size()) + 16000;
    std::vector<float> far(total, 0.0f), nearOnly(total, 0.0f), echo(total, 0.0f), mic(total, 0.0f);
    std::copy(farSpeech.begin(), farSpeech.end(), far.begin());
    std::copy(nearSpeech.begin(), nearSpeech.end(), nearOnly.begin() + std::ptrdiff_t(nearStart));
    for (std::size_t i = delay; i < total; ++i) {
        echo[i] = 0.5f * far[i - delay];
    }
    for (std::size_t i = 0; i < total; ++i) {
        mic[i] = echo[i] + nearOnly[i];
    }

    double erle = 0, nearLoss = 0;
    for (auto _ : state) {
        auto canceller = std::move(EchoCanceller::create().value());
        std::vector<float> out;
        for (std::size_t i = 0; i + 160 <= total; i += 160) {
            canceller->processNearEnd(mic.data() + i, 160, out);
            canceller->analyzeFarEnd(far.data() + i, 160);
        }
        const auto energy = [](const std::vector<float>& x, std::size_t i) {
            double e = 0;
            for (std::size_t k = i; k < i + 160; ++k) {
                e += double(x[k]) * x[k];
            }
            return e;
        };
        double echoIn = 0, echoOut = 0, nearIn = 0, nearOut = 0;
        for (std::size_t i = 48000; i + 160 <= out.size(); i += 160) {
            const double e = energy(echo, i), n = energy(nearOnly, i);
            if (e > 1e-4 && n < 1e-7) {
                echoIn += e, echoOut += energy(out, i);
            } else if (n > 1e-4 && e < 1e-7) {
                nearIn += n, nearOut += energy(out, i);
            }
        }
        erle = 10 * std::log10(echoIn / std::max(echoOut, 1e-12));
        nearLoss = nearIn > 0 ? 10 * std::log10(nearIn / std::max(nearOut, 1e-12)) : 0;
    }
    state.counters["erle_dB"] = erle;
    state.counters["near_loss_dB"] = nearLoss;
}
BENCHMARK(echoReturnLossEnhancement)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
