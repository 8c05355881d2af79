// The credential files: where they go, their names, their permissions whatever the umask, and that
// what is stored comes back byte for byte.
#include "account/FileLocalStorage.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <thread>

using velnor::FileLocalStorage;

namespace {

// Returns the permission bits of path, with 07777 also keeping the setuid, setgid and sticky bits,
// or 0 when stat fails, so a missing path never matches an expected mode such as 0700.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

} // namespace

// Every test starts from an empty temporary HOME with the umask set to 0, so any private mode seen
// afterwards was set by the storage itself rather than inherited.
class TestFileLocalStorage : public QObject {
    Q_OBJECT

    QTemporaryDir m_home;
    // Umask in force before init, put back by cleanup.
    mode_t m_oldUmask = 0;

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_home.isValid());
        // Emptying and recreating the folder keeps files and permissions from one test out of the
        // next; QTemporaryDir still owns the path and deletes it at the end.
        QDir(m_home.path()).removeRecursively();
        QDir().mkpath(m_home.path());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // With umask 0, a file created without explicit permissions comes out readable by
        // everyone, which the mode checks below would catch.
        m_oldUmask = ::umask(0);
    }

    void cleanup() { ::umask(m_oldUmask); }

    void folderAndFilesArePrivateUnderUmaskZero()
    {
        FileLocalStorage storage;
        // The storage lives in .velnor/auth under HOME, and constructing it already creates both
        // folders with mode 0700.
        QCOMPARE(storage.directory(), m_home.path() + QStringLiteral("/.velnor/auth"));
        QCOMPARE(modeOf(m_home.path() + QStringLiteral("/.velnor")), mode_t(0700));
        QCOMPARE(modeOf(storage.directory()), mode_t(0700));

        QVERIFY(storage.store(QStringLiteral("session"), "secret").hasValue());
        QCOMPARE(modeOf(storage.filePath(QStringLiteral("session"))), mode_t(0600));

        // A file left readable by something else is made private again on the next store.
        QVERIFY(::chmod(QFile::encodeName(storage.filePath(QStringLiteral("session"))).constData(), 0644) ==
                0);
        // The overwrite brings the 0644 set just before back to 0600.
        QVERIFY(storage.store(QStringLiteral("session"), "newer").hasValue());
        QCOMPARE(modeOf(storage.filePath(QStringLiteral("session"))), mode_t(0600));

        // No temporary files are left behind.
        QCOMPARE(QDir(storage.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("session")});
    }

    // A folder created beforehand with 0777 is tightened to 0700 when the storage is constructed,
    // not left as found.
    void anExistingFolderIsMadePrivate()
    {
        QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/.velnor/auth")));
        QVERIFY(::chmod(QFile::encodeName(m_home.path() + QStringLiteral("/.velnor/auth")).constData(),
                        0777) == 0);
        FileLocalStorage storage;
        QCOMPARE(modeOf(storage.directory()), mode_t(0700));
    }

    void valuesComeBackByteForByte_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("json") << QByteArray(R"({"access_token":"a.b.c","user":{"id":"u"}})");
        // The explicit length 7 keeps the embedded NUL and every byte after it.
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe\r\n\x7f", 7);
        QTest::newRow("empty") << QByteArray();
        // 1 << 20 gives one mebibyte of 'x'.
        QTest::newRow("large") << QByteArray(1 << 20, 'x');
    }

    void valuesComeBackByteForByte()
    {
        QFETCH(QByteArray, value);
        FileLocalStorage storage;
        // Writing a longer value first shows that an overwrite replaces the whole content: with
        // the empty row, none of the old bytes may remain.
        QVERIFY(storage.store(QStringLiteral("k"), "something else first").hasValue());
        QVERIFY(storage.store(QStringLiteral("k"), value).hasValue());
        const auto back = storage.retrieve(QStringLiteral("k"));
        QVERIFY(back.hasValue());
        // retrieve gives an Expected around an optional: the outer value means no error, the inner
        // one means the key was found, and ** reaches the bytes.
        QVERIFY(back->has_value());
        QCOMPARE(**back, value);
        QFile file(storage.filePath(QStringLiteral("k")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reading the file directly checks what is on disk, not only what retrieve serves.
        QCOMPARE(file.readAll(), value);
    }

    void keysBecomeFlatFileNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("fileName");
        // Only '/' and ':' become '_': "sb:project/auth:token" gives "sb_project_auth_token",
        // while space, backslash, '*' and '?' pass through unchanged.
        QTest::newRow("plain") << "supabase.auth.token"
                               << "supabase.auth.token";
        QTest::newRow("slash and colon") << "sb:project/auth:token"
                                         << "sb_project_auth_token";
        QTest::newRow("only these two change") << "a b\\c*d?"
                                               << "a b\\c*d?";
    }

    void keysBecomeFlatFileNames()
    {
        QFETCH(QString, key);
        QFETCH(QString, fileName);
        FileLocalStorage storage;
        QVERIFY(storage.store(key, "v").hasValue());
        QVERIFY(QFile::exists(storage.directory() + QLatin1Char('/') + fileName));
        // The listing must hold just that one name, so no extra or temporary files appear.
        QCOMPARE(QDir(storage.directory()).entryList(QDir::Files), QStringList{fileName});
    }

    // Both "a/b" and "a:b" become the file "a_b", so the second store overwrites the first, and
    // removing either key removes the value for both.
    void keysDifferingOnlyBySlashAndColonShareAFile()
    {
        FileLocalStorage storage;
        QVERIFY(storage.store(QStringLiteral("a/b"), "first").hasValue());
        QVERIFY(storage.store(QStringLiteral("a:b"), "second").hasValue());
        QCOMPARE(storage.retrieve(QStringLiteral("a/b"))->value(), QByteArray("second"));
        QVERIFY(storage.remove(QStringLiteral("a:b")).hasValue());
        QVERIFY(!storage.retrieve(QStringLiteral("a/b"))->has_value());
    }

    // A key that was never stored reads as success with an empty optional, and removing it also
    // succeeds.
    void missingKeysAreNotFailures()
    {
        FileLocalStorage storage;
        const auto missing = storage.retrieve(QStringLiteral("never-stored"));
        QVERIFY(missing.hasValue());
        QVERIFY(!missing->has_value());
        QVERIFY(storage.remove(QStringLiteral("never-stored")).hasValue());

        QVERIFY(storage.store(QStringLiteral("k"), "v").hasValue());
        QVERIFY(storage.remove(QStringLiteral("k")).hasValue());
        QVERIFY(!QFile::exists(storage.filePath(QStringLiteral("k"))));
        QVERIFY(!storage.retrieve(QStringLiteral("k"))->has_value());
    }

    void eachFileIsReadOnceAndEveryChangeIsWritten()
    {
        const QString key = QStringLiteral("supabase.auth.token");
        {
            // This first instance is destroyed at the end of the block, so the second one must
            // read the value from the file.
            FileLocalStorage earlier;
            QVERIFY(earlier.store(key, "stored by the last run").hasValue());
        }
        FileLocalStorage storage;
        QCOMPARE(storage.retrieve(key)->value(), QByteArray("stored by the last run"));

        // The file changes behind its back: lookups keep serving what was read.
        QFile file(storage.filePath(key));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("changed outside");
        file.close();
        // Every lookup ignores the outside change, because the instance serves what it read the
        // first time.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(storage.retrieve(key)->value(), QByteArray("stored by the last run"));
        }
        QVERIFY(QFile::remove(storage.filePath(key)));
        // Even with the file deleted, the value read earlier is still served.
        QCOMPARE(storage.retrieve(key)->value(), QByteArray("stored by the last run"));

        // Its own changes go to the file, and lookups serve them.
        QVERIFY(storage.store(key, "newer").hasValue());
        // Reopening the QFile shows that store wrote the new bytes to disk.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("newer"));
        file.close();
        QCOMPARE(storage.retrieve(key)->value(), QByteArray("newer"));
        QVERIFY(storage.remove(key).hasValue());
        QVERIFY(!file.exists());
        QVERIFY(!storage.retrieve(key)->has_value());

        // A file that was missing at the first look is not looked for again.
        const QString other = QStringLiteral("other");
        // The first lookup misses and the miss is remembered, so the file written afterwards is
        // never read.
        QVERIFY(!storage.retrieve(other)->has_value());
        QFile late(storage.filePath(other));
        QVERIFY(late.open(QIODevice::WriteOnly));
        late.write("late");
        late.close();
        QVERIFY(!storage.retrieve(other)->has_value());

        // A write that fails is reported and changes nothing that lookups serve.
        QVERIFY(storage.store(key, "kept").hasValue());
        // The folder is moved aside and a plain file takes its name, so the next store cannot
        // write; the folder is restored before the checks.
        const QString aside = storage.directory() + QStringLiteral(".aside");
        QVERIFY(QDir().rename(storage.directory(), aside));
        QFile blocker(storage.directory()); // the folder is a plain file for a moment
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto failed = storage.store(key, "lost");
        QVERIFY(blocker.remove());
        QVERIFY(QDir().rename(aside, storage.directory()));
        QVERIFY(!failed.hasValue());
        // The failed store left the served value at "kept", not "lost".
        QCOMPARE(storage.retrieve(key)->value(), QByteArray("kept"));
    }

    void failuresAreReportedWithTheirCause()
    {
        // The folder is a plain file: nothing can be written into it.
        QVERIFY(QDir().mkpath(m_home.path() + QStringLiteral("/.velnor")));
        // A plain file at .velnor/auth stops the storage from creating its folder, and the store
        // error carries the system message "Not a directory".
        QFile blocker(m_home.path() + QStringLiteral("/.velnor/auth"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        FileLocalStorage storage;
        const auto stored = storage.store(QStringLiteral("k"), "v");
        QVERIFY(!stored.hasValue());
        QVERIFY2(stored.error().contains(QStringLiteral("Not a directory")), qPrintable(stored.error()));

        // A key whose path is a folder cannot be read or removed.
        QVERIFY(blocker.remove());
        // A new instance is built once the blocker is gone, and mkpath on a key's path turns that
        // key into a folder.
        FileLocalStorage fresh;
        QVERIFY(QDir().mkpath(fresh.filePath(QStringLiteral("folder"))));
        const auto read = fresh.retrieve(QStringLiteral("folder"));
        // Reading and removing a key whose path is a folder both fail with a non-empty error,
        // unlike a missing key.
        QVERIFY(!read.hasValue());
        QVERIFY(!read.error().isEmpty());
        QVERIFY(!fresh.remove(QStringLiteral("folder")).hasValue());
    }

    void concurrentReadersNeverSeeHalfAFile()
    {
        FileLocalStorage storage;
        // Two 64 KiB values of different letters: any read that is neither exactly a nor exactly b
        // would reveal a partly written file.
        const QByteArray a(64 * 1024, 'a');
        const QByteArray b(64 * 1024, 'b');
        QVERIFY(storage.store(QStringLiteral("k"), a).hasValue());
        std::atomic<bool> torn{false};
        std::atomic<bool> failed{false};
        // The writer alternates b and a (even i gives b) 60 times while the reader looks up 120
        // times; problems are only flagged in the atomics and checked after both threads join.
        std::thread writer([&] {
            for (int i = 0; i < 60; ++i) {
                if (!storage.store(QStringLiteral("k"), i % 2 ? a : b).hasValue()) {
                    failed = true;
                }
            }
        });
        std::thread reader([&] {
            for (int i = 0; i < 120; ++i) {
                const auto value = storage.retrieve(QStringLiteral("k"));
                if (!value.hasValue() || !value->has_value() || (**value != a && **value != b)) {
                    torn = true;
                }
            }
        });
        writer.join();
        reader.join();
        QVERIFY(!failed);
        QVERIFY(!torn);
    }
};

QTEST_GUILESS_MAIN(TestFileLocalStorage)
#include "tst_filelocalstorage.moc"
