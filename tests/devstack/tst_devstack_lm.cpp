// The interview language model's estimation: counting and Kneser-Ney smoothing on a corpus small
// enough to work out by hand, back-off weights that make every history's probabilities add up to
// one, the ARPA file read back by pocketsphinx's own reader, and the build tool's refusal of words
// it cannot pronounce.
#include "lm/NgramModel.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <cmath>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

using velnor::devstack::NgramModel;

namespace {
QList<QStringList> sentences(const QStringList& lines)
{
    QList<QStringList> out;
    for (const QString& line : lines) {
        out << NgramModel::words(line);
    }
    return out;
}

// Questions with shared words and endings, so that every order has seen and unseen n-grams.
const QStringList kSmallCorpus{
    QStringLiteral("what is the difference between a process and a thread"),
    QStringLiteral("what is the difference between a stack and a heap"),
    QStringLiteral("what is a deadlock"),
    QStringLiteral("how would you reverse a linked list"),
    QStringLiteral("how would you design a cache"),
    QStringLiteral("tell me about a time you failed"),
    QStringLiteral("tell me about yourself"),
    QStringLiteral("thank you"),
};
} // namespace

class TestDevstackLm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wordsOfALine_data();
    void wordsOfALine();
    void countsAndSmoothingByHand();
    void everyHistorySumsToOne();
    void writtenFileReadsBackInPocketsphinx();
    void buildToolNamesUnpronounceableWords();
};

void TestDevstackLm::wordsOfALine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("case and punctuation") << QStringLiteral("What's the Big-O of quick-sort?")
                                          << QStringList{"what's", "the", "big", "o", "of", "quick", "sort"};
    QTest::newRow("quotes around words")
        << QStringLiteral("say 'hello' twice") << QStringList{"say", "hello", "twice"};
    QTest::newRow("nothing") << QStringLiteral("  ... ") << QStringList{};
}

void TestDevstackLm::wordsOfALine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(NgramModel::words(line), words);
}

void TestDevstackLm::countsAndSmoothingByHand()
{
    // <s> a b </s> twice, <s> a c </s> once.
    const NgramModel model = NgramModel::estimate(sentences({"a b", "a b", "a c"}));
    // Counts of counts: trigrams {2, 2, 1, 1}: 2 / (2 + 2 * 2); bigram continuation counts
    // {1, 1, 1, 1} and "<s> a" 3: no twos, the middle value; unigram continuation counts
    // a 1, b 1, c 1, </s> 2: 3 / (3 + 2).
    QCOMPARE(model.discount(3), 1.0 / 3);
    QCOMPARE(model.discount(2), 0.5);
    QCOMPARE(model.discount(1), 0.6);
    QCOMPARE(model.ngrams(1).size(), 6); // a b c </s> <s> <unk>
    QCOMPARE(model.ngrams(2).size(), 5);
    QCOMPARE(model.ngrams(3).size(), 4);

    // Unigrams: (count - 0.6) / 5 + 0.6 * 4 / 5 / 5 (four words, spread over them and <unk>).
    const double spread = 0.6 * 4 / 5 / 5;
    QVERIFY(qFuzzyCompare(model.probability({}, "a"), 0.4 / 5 + spread));
    QVERIFY(qFuzzyCompare(model.probability({}, "</s>"), 1.4 / 5 + spread));
    QVERIFY(qFuzzyCompare(model.probability({}, "unseen"), spread));
    QCOMPARE(model.probability({}, NgramModel::kStart), 0.0);
    // P(b | a): continuation counts a b 1, a c 1; back-off weight 0.5 * 2 / 2.
    const double bAfterA = 0.5 / 2 + 0.5 * (0.4 / 5 + spread);
    QVERIFY(qFuzzyCompare(model.ngrams(1).value("a").backoff, 0.5));
    QVERIFY(qFuzzyCompare(model.probability({"a"}, "b"), bAfterA));
    // P(b | <s> a): raw counts 2 and 1; back-off weight (1/3) * 2 / 3.
    QVERIFY(qFuzzyCompare(model.ngrams(2).value("<s> a").backoff, 2.0 / 9));
    QVERIFY(qFuzzyCompare(model.probability({"<s>", "a"}, "b"), (2 - 1.0 / 3) / 3 + 2.0 / 9 * bAfterA));
    // Unseen after a seen history: its back-off weight times the bigram's back-off.
    QVERIFY(qFuzzyCompare(model.probability({"<s>", "a"}, "</s>"), 2.0 / 9 * 0.5 * (1.4 / 5 + spread)));
}

void TestDevstackLm::everyHistorySumsToOne()
{
    const NgramModel model = NgramModel::estimate(sentences(kSmallCorpus));
    const QStringList predicted = model.vocabulary() + QStringList{NgramModel::kEnd, NgramModel::kUnknown};
    QList<QStringList> histories{{}};
    for (const QString& word : model.ngrams(1).keys()) {
        if (word != NgramModel::kEnd && word != NgramModel::kUnknown) {
            histories << QStringList{word};
        }
    }
    for (const QString& bigram : model.ngrams(2).keys()) {
        if (!bigram.endsWith(NgramModel::kEnd)) {
            histories << bigram.split(u' ');
        }
    }
    histories << QStringList{"never", "seen"} << QStringList{"a", "zebra"};
    for (const QStringList& history : std::as_const(histories)) {
        double sum = 0;
        for (const QString& word : predicted) {
            sum += model.probability(history, word);
        }
        QVERIFY2(std::abs(sum - 1.0) < 1e-9,
                 qPrintable(history.join(u' ') + ": " + QString::number(sum, 'g', 12)));
    }
}

void TestDevstackLm::writtenFileReadsBackInPocketsphinx()
{
    const NgramModel model = NgramModel::estimate(sentences(kSmallCorpus));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("small.lm"));
    QString text;
    {
        QTextStream out(&text);
        model.writeArpa(out);
    }
    QString again;
    {
        QTextStream out(&again);
        NgramModel::estimate(sentences(kSmallCorpus)).writeArpa(out);
    }
    QCOMPARE(again, text); // the same sentences, the same file
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();

    logmath_t* lmath = logmath_init(1.0001, 0, 0);
    ngram_model_t* read = ngram_model_read(nullptr, QFile::encodeName(path).constData(), NGRAM_ARPA, lmath);
    QVERIFY(read);
    const uint32* counts = ngram_model_get_counts(read);
    QCOMPARE(qsizetype(counts[0]), model.ngrams(1).size());
    QCOMPARE(qsizetype(counts[1]), model.ngrams(2).size());
    QCOMPARE(qsizetype(counts[2]), model.ngrams(3).size());
    // Seen trigrams, and words it must back off for: pocketsphinx gives the probabilities we
    // computed (its scores are in steps of log 1.0001, the file holds six decimals).
    const QList<QStringList> cases{{"the", "difference", "between"}, {"would", "you", "design"},
                                   {"tell", "me", "about"},          {"you", "reverse", "a"},
                                   {"me", "about", "yourself"},      {"a", "thread", "</s>"},
                                   {"a", "stack", "thread"},         {"thank", "you", "heap"}};
    for (const QStringList& words : cases) {
        const int32 score =
            ngram_probv(read, qPrintable(words[2]), qPrintable(words[1]), qPrintable(words[0]), nullptr);
        const double theirs = logmath_log_to_log10(lmath, score);
        const double ours = std::log10(model.probability(words.mid(0, 2), words[2]));
        QVERIFY2(std::abs(theirs - ours) < 1e-3,
                 qPrintable(words.join(u' ') + QStringLiteral(": %1 against %2").arg(theirs).arg(ours)));
    }
    ngram_model_free(read);
    logmath_free(lmath);
}

void TestDevstackLm::buildToolNamesUnpronounceableWords()
{
    QTemporaryDir dir;
    const auto write = [&dir](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("words.dict"),
          "# test words\nhow HH AW\nare AA R\nare(2) ER\nyou Y UW\nhello HH AH L OW\nzebra Z IY B R AH\n");
    // A general model in which "hello" is likelier than "zebra".
    QString general;
    {
        QTextStream out(&general);
        NgramModel::estimate(sentences({"hello hello hello zebra", "hello you"})).writeArpa(out);
    }
    write(QStringLiteral("general.lm"), general.toUtf8());
    write(QStringLiteral("good.txt"), "# a comment\nHow are you?\n\nhow are you\n");
    write(QStringLiteral("bad.txt"), "how are you\nhow are kubernetes\n");
    write(QStringLiteral("empty.txt"), "# nothing but a comment\n\n");

    QProcess tool;
    const auto run = [&](const QString& corpus) {
        tool.start(QStringLiteral(VELNOR_LMBUILD_EXE),
                   {QStringLiteral("--dict"), dir.filePath(QStringLiteral("words.dict")),
                    QStringLiteral("--lm"), dir.filePath(QStringLiteral("out.lm")), QStringLiteral("--words"),
                    dir.filePath(QStringLiteral("out.dict")), QStringLiteral("--general-lm"),
                    dir.filePath(QStringLiteral("general.lm")), QStringLiteral("--common"),
                    QStringLiteral("1"), QStringLiteral("--mixed-words"),
                    dir.filePath(QStringLiteral("mixed.dict")), dir.filePath(corpus)});
        return tool.waitForFinished(30000);
    };
    QVERIFY(run(QStringLiteral("good.txt")));
    QCOMPARE(tool.exitCode(), 0);
    QFile words(dir.filePath(QStringLiteral("out.dict")));
    QVERIFY(words.open(QIODevice::ReadOnly));
    QCOMPARE(words.readAll(), QByteArray("are AA R\nare(2) ER\nhow HH AW\nyou Y UW\n"));
    // For a decoder that mixes the general model in: also its likeliest word of those it lacks.
    QFile mixed(dir.filePath(QStringLiteral("mixed.dict")));
    QVERIFY2(mixed.open(QIODevice::ReadOnly), tool.readAllStandardError().constData());
    QCOMPARE(mixed.readAll(), QByteArray("are AA R\nare(2) ER\nhello HH AH L OW\nhow HH AW\nyou Y UW\n"));

    QVERIFY(run(QStringLiteral("bad.txt")));
    QCOMPARE(tool.exitCode(), 1);
    const QByteArray error = tool.readAllStandardError();
    QVERIFY2(error.contains("bad.txt:2: kubernetes"), error.constData());

    QVERIFY(run(QStringLiteral("empty.txt")));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardError().contains("the corpus holds no sentences"));
}

QTEST_GUILESS_MAIN(TestDevstackLm)
#include "tst_devstack_lm.moc"
