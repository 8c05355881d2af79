// velnor-lmbuild: builds the relay's interview language model from the corpus in the source tree
// at build time. It writes the model (ARPA text) and a pronunciation dictionary of exactly its
// words, taken from the dictionaries given (the first one that knows a word gives all of its
// pronunciations). A corpus word that no dictionary knows stops the build, naming its line.
// With --general-lm it also writes the dictionary of a decoder that mixes the general model in:
// the model's words and the general model's N likeliest ones.
//   velnor-lmbuild --dict FILE [--dict FILE...] --lm OUT.lm --words OUT.dict
//                  [--general-lm LM --common N --mixed-words OUT.dict] CORPUS.txt...
#include "lm/NgramModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

using velnor::devstack::NgramModel;

namespace {
// Prints the message to stderr with the tool's prefix and returns main's exit status 1, so callers
// can write return fail(...).
int fail(const QString& message)
{
    std::fprintf(stderr, "velnor-lmbuild: %s\n", qPrintable(message));
    return 1;
}

// Pronunciations by word: "word PH O NES" and "word(2) ..." lines; the first file to name a word
// gives it.
bool readDictionaries(const QStringList& paths, QMap<QString, QStringList>& out, QString& error)
{
    // Earlier paths take priority. A word read from one file is never replaced by a later file,
    // even if the later one lists more variants.
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            error = QStringLiteral("cannot read the dictionary %1").arg(path);
            return false;
        }
        // Collected per file so that all variants of a word in one file gather under one key
        // before the merge.
        QMap<QString, QStringList> ofFile;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u'#')) {
                continue;
            }
            const qsizetype space = line.indexOf(u' ');
            // A line with no space (a word with no pronunciation) is skipped.
            if (space <= 0) {
                continue;
            }
            QString word = line.left(space);
            // "read(2)" becomes "read". With paren > 0, a word that begins with '(' is kept whole.
            if (const qsizetype paren = word.indexOf(u'('); paren > 0) {
                word.truncate(paren);
            }
            // Keys are lowered to match what NgramModel::words yields. For example, "Read(2) R EH
            // D" adds "R EH D" to the variants of "read", in file order.
            ofFile[word.toLower()] << line.mid(space + 1).simplified();
        }
        for (auto it = ofFile.cbegin(); it != ofFile.cend(); ++it) {
            if (!out.contains(it.key())) {
                out.insert(it.key(), it.value());
            }
        }
    }
    return true;
}
// The words of candidates a pocketsphinx language model knows, the likeliest first (ties by spelling).
QStringList likeliestWords(const QString& path, const QStringList& candidates, QString& error)
{
    err_set_logfp(nullptr); // its progress lines would only clutter the build's output
    // ngram_probv gives scores as integer logs in this base, so a higher number means a likelier
    // word. That is what the sort compares.
    logmath_t* lmath = logmath_init(1.0001, 0, 0);
    ngram_model_t* model = ngram_model_read(nullptr, QFile::encodeName(path).constData(), NGRAM_AUTO, lmath);
    if (!model) {
        logmath_free(lmath);
        error = QStringLiteral("cannot read the language model %1").arg(path);
        return {};
    }
    QList<QPair<int, QString>> scored;
    // Words the model does not know map to its unknown id and are left out.
    const int32 unknown = ngram_unknown_wid(model);
    for (const QString& word : candidates) {
        const QByteArray utf8 = word.toUtf8();
        if (ngram_wid(model, utf8.constData()) != unknown) {
            // With no history words before the null terminator, this is the word's score on its
            // own.
            scored.append({ngram_probv(model, utf8.constData(), nullptr), word});
        }
    }
    // Freed before sorting: scored keeps only integers and QStrings.
    ngram_model_free(model);
    logmath_free(lmath);
    std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
        // Higher scores come first, and equal scores go in QString order, so the same inputs give
        // the same list.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    QStringList out;
    for (const auto& entry : std::as_const(scored)) {
        out << entry.second;
    }
    return out;
}

bool writeDictionary(const QString& path, const QStringList& words,
                     const QMap<QString, QStringList>& pronunciations)
{
    // QSaveFile replaces the file only on commit, so a failed write leaves any earlier file in
    // place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QTextStream out(&file);
    for (const QString& word : words) {
        // A word with no pronunciation gets an empty list here and writes no line.
        const QStringList& variants = pronunciations.value(word);
        for (qsizetype i = 0; i < variants.size(); ++i) {
            out << word;
            if (i > 0) {
                // The first variant is bare and later ones are numbered from 2: "read R IY D",
                // then "read(2) R EH D".
                out << '(' << i + 1 << ')';
            }
            out << ' ' << variants.at(i) << '\n';
        }
    }
    out.flush();
    return file.commit();
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Builds a trigram language model from sentences."));
    parser.addHelpOption();
    const QCommandLineOption dict(QStringLiteral("dict"), QStringLiteral("Pronunciation dictionary."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption lm(QStringLiteral("lm"), QStringLiteral("The model to write (ARPA)."),
                                QStringLiteral("FILE"));
    const QCommandLineOption words(QStringLiteral("words"),
                                   QStringLiteral("The dictionary of the model's words to write."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption generalLm(QStringLiteral("general-lm"),
                                       QStringLiteral("The general language model a decoder mixes in."),
                                       QStringLiteral("FILE"));
    // Defaults to 20000 and is read only when the mixed dictionary is asked for.
    const QCommandLineOption common(
        QStringLiteral("common"),
        QStringLiteral("How many of its likeliest words the mixed dictionary adds."), QStringLiteral("N"),
        QStringLiteral("20000"));
    const QCommandLineOption mixedWords(QStringLiteral("mixed-words"),
                                        QStringLiteral("The dictionary of the mixed models to write."),
                                        QStringLiteral("FILE"));
    parser.addOptions({dict, lm, words, generalLm, common, mixedWords});
    parser.addPositionalArgument(QStringLiteral("corpus"),
                                 QStringLiteral("Text files, one sentence a line."));
    parser.process(app);
    // --dict is not checked here. With no dictionary, every corpus word ends up unknown and the
    // build stops below.
    if (!parser.isSet(lm) || !parser.isSet(words) || parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("needs --lm, --words and at least one corpus file"));
    }

    QMap<QString, QStringList> pronunciations;
    QString error;
    // values() keeps the command-line order, which sets the dictionaries' priority.
    if (!readDictionaries(parser.values(dict), pronunciations, error)) {
        return fail(error);
    }

    QList<QStringList> sentences;
    QStringList unknown;
    for (const QString& path : parser.positionalArguments()) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return fail(QStringLiteral("cannot read the corpus %1").arg(path));
        }
        int lineNumber = 0;
        while (!file.atEnd()) {
            ++lineNumber;
            const QString line = QString::fromUtf8(file.readLine());
            // Only a '#' as the first non-blank character marks a comment. A '#' later in a line
            // just separates words.
            if (line.trimmed().startsWith(u'#')) {
                continue;
            }
            const QStringList sentence = NgramModel::words(line);
            for (const QString& word : sentence) {
                // Unknown words from every file are gathered before failing, so one run names them
                // all with file and line.
                if (!pronunciations.contains(word)) {
                    unknown << QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(word);
                }
            }
            // Lines with no words (blank, or punctuation only) still count toward lineNumber but
            // add no sentence.
            if (!sentence.isEmpty()) {
                sentences << sentence;
            }
        }
    }
    if (!unknown.isEmpty()) {
        return fail(QStringLiteral("no pronunciation for these words (add them to a dictionary):\n  %1")
                        .arg(unknown.join(QStringLiteral("\n  "))));
    }

    // With no sentences there would be no n-grams to count or divide by.
    if (sentences.isEmpty()) {
        return fail(QStringLiteral("the corpus holds no sentences"));
    }
    const NgramModel model = NgramModel::estimate(sentences);
    QSaveFile lmFile(parser.value(lm));
    if (!lmFile.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("cannot write %1").arg(lmFile.fileName()));
    }
    QTextStream lmOut(&lmFile);
    model.writeArpa(lmOut);
    lmOut.flush();
    // The model file is committed before the dictionary is written. If the commit fails, the
    // dictionary is not written at all. If the dictionary fails, the new model is already in
    // place.
    if (!lmFile.commit() || !writeDictionary(parser.value(words), model.vocabulary(), pronunciations)) {
        return fail(QStringLiteral("cannot write %1 or %2").arg(lmFile.fileName(), parser.value(words)));
    }
    // Either option alone starts this branch, so a lone one is reported rather than ignored.
    if (parser.isSet(generalLm) || parser.isSet(mixedWords)) {
        bool ok = false;
        // A non-number or a negative count is rejected. A count of 0 makes the mixed dictionary
        // just the model's words.
        const int count = parser.value(common).toInt(&ok);
        if (!parser.isSet(generalLm) || !parser.isSet(mixedWords) || !ok || count < 0) {
            return fail(
                QStringLiteral("--general-lm and --mixed-words go together, --common takes a number"));
        }
        // The candidates are the dictionary's words, so every word added has a pronunciation.
        // error is still empty here, so any text in it comes from this call.
        const QStringList likeliest = likeliestWords(parser.value(generalLm), pronunciations.keys(), error);
        if (!error.isEmpty()) {
            return fail(error);
        }
        QStringList mixed = model.vocabulary();
        QSet<QString> have(mixed.cbegin(), mixed.cend());
        for (const QString& word : likeliest) {
            // Stops after count new words. For example, a 500-word model with --common 20000 gives
            // at most 20500 words.
            if (mixed.size() >= model.vocabulary().size() + count) {
                break;
            }
            // Words already in the model are skipped and do not use up the count.
            if (!have.contains(word)) {
                mixed << word;
                have.insert(word);
            }
        }
        // writeDictionary keeps list order, so sorting makes the file alphabetical.
        mixed.sort();
        if (!writeDictionary(parser.value(mixedWords), mixed, pronunciations)) {
            return fail(QStringLiteral("cannot write %1").arg(parser.value(mixedWords)));
        }
    }
    std::printf("velnor-lmbuild: %lld sentences, %lld words, %lld/%lld/%lld n-grams\n",
                qlonglong(sentences.size()), qlonglong(model.vocabulary().size()),
                qlonglong(model.ngrams(1).size()), qlonglong(model.ngrams(2).size()),
                qlonglong(model.ngrams(3).size()));
    return 0;
}
