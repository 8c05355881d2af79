// velnor-lmbuild: builds the relay's interview language model from the corpus in the source tree
// at build time. It writes the model (ARPA text) and a pronunciation dictionary of exactly its
// words, taken from the dictionaries given (the first one that knows a word gives all of its
// pronunciations). A corpus word that no dictionary knows stops the build, naming its line.
//   velnor-lmbuild --dict FILE [--dict FILE...] --lm OUT.lm --words OUT.dict CORPUS.txt...
#include "lm/NgramModel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QTextStream>
#include <cstdio>

using velnor::devstack::NgramModel;

namespace {
int fail(const QString& message)
{
    std::fprintf(stderr, "velnor-lmbuild: %s\n", qPrintable(message));
    return 1;
}

// Pronunciations by word: "word PH O NES" and "word(2) ..." lines; the first file to name a word
// gives it.
bool readDictionaries(const QStringList& paths, QMap<QString, QStringList>& out, QString& error)
{
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            error = QStringLiteral("cannot read the dictionary %1").arg(path);
            return false;
        }
        QMap<QString, QStringList> ofFile;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (line.isEmpty() || line.startsWith(u'#')) {
                continue;
            }
            const qsizetype space = line.indexOf(u' ');
            if (space <= 0) {
                continue;
            }
            QString word = line.left(space);
            if (const qsizetype paren = word.indexOf(u'('); paren > 0) {
                word.truncate(paren);
            }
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
    parser.addOptions({dict, lm, words});
    parser.addPositionalArgument(QStringLiteral("corpus"),
                                 QStringLiteral("Text files, one sentence a line."));
    parser.process(app);
    if (!parser.isSet(lm) || !parser.isSet(words) || parser.positionalArguments().isEmpty()) {
        return fail(QStringLiteral("needs --lm, --words and at least one corpus file"));
    }

    QMap<QString, QStringList> pronunciations;
    QString error;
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
            if (line.trimmed().startsWith(u'#')) {
                continue;
            }
            const QStringList sentence = NgramModel::words(line);
            for (const QString& word : sentence) {
                if (!pronunciations.contains(word)) {
                    unknown << QStringLiteral("%1:%2: %3").arg(path).arg(lineNumber).arg(word);
                }
            }
            if (!sentence.isEmpty()) {
                sentences << sentence;
            }
        }
    }
    if (!unknown.isEmpty()) {
        return fail(QStringLiteral("no pronunciation for these words (add them to a dictionary):\n  %1")
                        .arg(unknown.join(QStringLiteral("\n  "))));
    }

    const NgramModel model = NgramModel::estimate(sentences);
    QSaveFile lmFile(parser.value(lm));
    QSaveFile wordsFile(parser.value(words));
    if (!lmFile.open(QIODevice::WriteOnly) || !wordsFile.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("cannot write %1 or %2").arg(lmFile.fileName(), wordsFile.fileName()));
    }
    QTextStream lmOut(&lmFile);
    model.writeArpa(lmOut);
    lmOut.flush();
    QTextStream wordsOut(&wordsFile);
    for (const QString& word : model.vocabulary()) {
        const QStringList& variants = pronunciations.value(word);
        for (qsizetype i = 0; i < variants.size(); ++i) {
            wordsOut << word;
            if (i > 0) {
                wordsOut << '(' << i + 1 << ')';
            }
            wordsOut << ' ' << variants.at(i) << '\n';
        }
    }
    wordsOut.flush();
    if (!lmFile.commit() || !wordsFile.commit()) {
        return fail(QStringLiteral("cannot write %1 or %2").arg(lmFile.fileName(), wordsFile.fileName()));
    }
    std::printf("velnor-lmbuild: %lld sentences, %lld words, %lld/%lld/%lld n-grams\n",
                qlonglong(sentences.size()), qlonglong(model.vocabulary().size()),
                qlonglong(model.ngrams(1).size()), qlonglong(model.ngrams(2).size()),
                qlonglong(model.ngrams(3).size()));
    return 0;
}
