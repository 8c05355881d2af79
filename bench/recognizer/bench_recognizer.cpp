// The devstack's offline recogniser on spoken questions: each sentence of bench/recognizer is said
// by espeak-ng (its default voice, as the README's example plays it), brought to 16 kHz mono as
// the app sends the computer's audio, and fed through the relay's voice detector and pocketsphinx,
// once with the general English language model and once with the interview one. Prints the word
// error rate of each set and the decoder's real-time factor (its CPU time over the audio's length).
// espeak-ng's default voice (British English) and its US English one (the acoustic model's accent)
// are both measured.
//   bench_recognizer [--verbose] [--voices default,en-us] [--models general,interview-only,interview]
//                    [--general-share SHARE] [--sphinx-model DIR] [--interview-model DIR]
#include "DevstackOptions.h"
#include "lm/NgramModel.h"
#include "lm/WordErrors.h"
#include "relay/SphinxRecognizer.h"
#include "relay/SphinxWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <soxr.h>

using namespace velnor::devstack;

namespace {
constexpr int kRate = 16000;

struct Sentence {
    QString text;
    QByteArray pcm; // 16 kHz s16le mono, with quiet before and after
};

struct Score {
    int errors = 0;
    int words = 0;
    double cpuSeconds = 0;
    double audioSeconds = 0;
    double wer() const { return words ? 100.0 * errors / words : 0; }
    double rtf() const { return audioSeconds > 0 ? cpuSeconds / audioSeconds : 0; }
};

QStringList readLines(const QString& path)
{
    QStringList out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        std::exit(1);
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(u'#')) {
            out << line.trimmed();
        }
    }
    return out;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

qint64 rssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return 0;
}

// espeak-ng's WAV (mono s16le at its own rate) as 16 kHz, resampled with soxr's high quality.
QByteArray speak(const QString& text, const QString& voice, const QString& wavPath)
{
    QStringList arguments{QStringLiteral("-w"), wavPath, text};
    if (!voice.isEmpty()) {
        arguments = QStringList{QStringLiteral("-v"), voice} + arguments;
    }
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), arguments);
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0) {
        std::fprintf(stderr, "espeak-ng failed for \"%s\"\n", qPrintable(text));
        std::exit(1);
    }
    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::exit(1);
    }
    const QByteArray wav = file.readAll();
    int rate = 0;
    QByteArray samples;
    for (qsizetype at = 12; at + 8 <= wav.size();) {
        const QByteArray id = wav.mid(at, 4);
        quint32 size = 0;
        std::memcpy(&size, wav.constData() + at + 4, 4);
        if (id == "fmt ") {
            std::memcpy(&rate, wav.constData() + at + 12, 4);
        } else if (id == "data") {
            samples = wav.mid(at + 8, std::min<qsizetype>(size, wav.size() - at - 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (rate <= 0 || samples.isEmpty()) {
        std::fprintf(stderr, "cannot read espeak-ng's WAV for \"%s\"\n", qPrintable(text));
        std::exit(1);
    }
    const size_t inFrames = size_t(samples.size() / 2);
    QByteArray out(qsizetype(double(inFrames) * kRate / rate + 64) * 2, Qt::Uninitialized);
    size_t done = 0;
    // No dither: soxr seeds it anew each time, and the recogniser would hear slightly different audio
    // on each run.
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(rate, kRate, 1, samples.constData(), inFrames, nullptr, out.data(), size_t(out.size() / 2),
                 &done, &io, &quality, nullptr);
    out.truncate(qsizetype(done) * 2);
    // Quiet before (as between questions) and after (the voice detector ends an utterance after
    // 700 ms of it).
    return QByteArray(kRate / 2 * 2, '\0') + out + QByteArray(kRate * 2, '\0');
}

Score run(const SphinxModel& model, const QList<Sentence>& sentences, bool verbose, qint64* memoryKb)
{
    SphinxWorker worker(model);
    const qint64 before = rssKb();
    if (!worker.load()) {
        std::fprintf(stderr, "cannot load %s\n", qPrintable(model.lm));
        std::exit(1);
    }
    *memoryKb = rssKb() - before;
    QStringList heard;
    QObject::connect(&worker, &SphinxWorker::finalResult, [&heard](const QString& text) { heard << text; });
    Score score;
    for (const Sentence& sentence : sentences) {
        heard.clear();
        const double start = threadCpuSeconds();
        for (qsizetype at = 0; at < sentence.pcm.size(); at += 3200) { // 100 ms at a time
            worker.feed(sentence.pcm.mid(at, 3200));
        }
        score.cpuSeconds += threadCpuSeconds() - start;
        score.audioSeconds += double(sentence.pcm.size()) / (2.0 * kRate);
        const QStringList ref = NgramModel::words(sentence.text);
        const QStringList hyp = NgramModel::words(heard.join(u' '));
        const int errors = wordErrors(ref, hyp);
        score.errors += errors;
        score.words += int(ref.size());
        if (verbose) {
            std::printf("  %2d/%-2lld %s\n        heard: %s\n", errors, qlonglong(ref.size()),
                        qPrintable(sentence.text), qPrintable(hyp.join(u' ')));
        }
    }
    return score;
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool verbose = args.contains(QStringLiteral("--verbose"));
    const auto value = [&args](const QString& name, const QString& fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const QString source = QStringLiteral(VELNOR_SOURCE_DIR);
    const QString sphinxDir =
        value(QStringLiteral("--sphinx-model"), QStringLiteral("/usr/share/pocketsphinx/model/en-us"));
    const QString interviewDir =
        value(QStringLiteral("--interview-model"), QStringLiteral(VELNOR_DEVSTACK_BUILT_MODEL_DIR));

    // The questions must not be in the model's text: a sentence found there word for word stops the run.
    QSet<QString> corpus;
    for (const QFileInfo& file : QDir(source + QStringLiteral("/devstack/lm/corpus"))
                                     .entryInfoList({QStringLiteral("*.txt")}, QDir::Files)) {
        for (const QString& line : readLines(file.filePath())) {
            corpus.insert(NgramModel::words(line).join(u' '));
        }
    }
    QTemporaryDir work;
    struct Set {
        QString name;
        QList<Sentence> sentences;
    };
    QList<Set> sets;
    QStringList names;
    for (const QString& voice :
         value(QStringLiteral("--voices"), QStringLiteral("default,en-us")).split(u',')) {
        for (const QString& file : {QStringLiteral("questions.txt"), QStringLiteral("offtopic.txt")}) {
            Set set{QStringLiteral("%1, voice %2").arg(file.section(u'.', 0, 0), voice), {}};
            for (const QString& text : readLines(source + QStringLiteral("/bench/recognizer/") + file)) {
                if (corpus.contains(NgramModel::words(text).join(u' '))) {
                    std::fprintf(stderr, "\"%s\" is in the model's corpus: choose another sentence\n",
                                 qPrintable(text));
                    return 1;
                }
                set.sentences.append({text, speak(text, voice == QLatin1String("default") ? QString() : voice,
                                                  work.filePath(QStringLiteral("s.wav")))});
            }
            names << set.name;
            sets.append(set);
        }
    }

    // The relay's choices (--sphinx-lm), as it makes them.
    QList<QPair<QString, SphinxModel>> models;
    for (const QString& name :
         value(QStringLiteral("--models"), QStringLiteral("general,interview-only,interview")).split(u',')) {
        DevstackOptions options;
        options.sphinxModelDir = sphinxDir;
        options.interviewModelDir = interviewDir;
        options.sphinxLm = name;
        SphinxModel files = sphinxModelFor(options);
        if (files.mixWeight > 0 && args.contains(QStringLiteral("--general-share"))) {
            files.mixWeight = value(QStringLiteral("--general-share"), QString()).toDouble();
        }
        models.append({name, files});
    }
    std::printf(
        "| model | set | sentences | words | word error rate | real-time factor | decoder memory |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const auto& [name, files] : std::as_const(models)) {
        for (qsizetype i = 0; i < sets.size(); ++i) {
            if (verbose) {
                std::printf("%s, %s:\n", qPrintable(name), qPrintable(names.at(i)));
            }
            qint64 memoryKb = 0;
            const Score score = run(files, sets.at(i).sentences, verbose, &memoryKb);
            std::printf("| %s | %s | %lld | %d | %.1f %% (%d errors) | %.3f | %.1f MB |\n", qPrintable(name),
                        qPrintable(names.at(i)), qlonglong(sets.at(i).sentences.size()), score.words,
                        score.wer(), score.errors, score.rtf(), double(memoryKb) / 1024.0);
            std::fflush(stdout);
        }
    }
    return 0;
}
