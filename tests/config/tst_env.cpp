// env.json: decoding, the one-time load, and the process ending with its fixed messages.
#include "config/Env.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

namespace {

// JSON written with single quotes, for readability.
QByteArray json(const char* text)
{
    // Every single quote becomes a double quote, so no value written this way can contain an
    // apostrophe.
    return QByteArray(text).replace('\'', '"');
}

// Unknown keys at two depths, 'extra' and 'unknown', check that decoding ignores them. The site
// URL keeps its trailing slash.
const QByteArray kGood = json("{   'supabase': {'url': 'https://backend.example.com', 'anon_key': "
                              "'public-key', 'extra': 1},   'relay': {'url': 'https://relay.example.com'},   "
                              "'site': {'url': 'https://www.example.com/'},   'unknown': {'nested': true} }");

// True only if the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// exitCode is -1 when the probe did not exit normally, for example when it crashed, so that case
// never matches an expected 0 or 1.
struct ProbeResult {
    int exitCode;
    QString out;
    QString err;
};

} // namespace

class TestEnv : public QObject {
    Q_OBJECT

    // Copies the probe into its own folder with the given env.json (or none) and runs it.
    ProbeResult runProbe(const QByteArray* envJson, const QString& mode, const QString& chosenFile = {})
    {
        // Each run gets its own folder, so the env.json beside the probe copy is only the one this
        // run writes, or none.
        QTemporaryDir dir;
        const QString probe = dir.filePath(QStringLiteral("env_probe"));
        // VELNOR_ENV_PROBE is the path of the built probe, supplied at compile time.
        if (!QFile::copy(QStringLiteral(VELNOR_ENV_PROBE), probe)) {
            qFatal("cannot copy the probe");
        }
        // Gives the copy owner read, write and execute rights so it can be started.
        QFile::setPermissions(probe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (envJson) {
            QFile file(dir.filePath(QStringLiteral("env.json")));
            file.open(QIODevice::WriteOnly);
            file.write(*envJson);
        }
        QProcess process;
        // The environment variable is set only when a file is chosen; otherwise the probe inherits
        // the test's environment unchanged.
        if (!chosenFile.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("VELNOR_ENV_FILE"), chosenFile);
            process.setProcessEnvironment(environment);
        }
        process.start(probe, {mode});
        process.waitForFinished(30000);
        // Both output streams are read after the process has finished, so the fatal message on
        // stderr is complete.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

private Q_SLOTS:
    void decodesAndIgnoresUnknownKeys()
    {
        auto config = velnor::EnvConfig::decode(kGood);
        QVERIFY2(config.hasValue(), qPrintable(config ? QString() : config.error()));
        QCOMPARE(config->supabase.url, QStringLiteral("https://backend.example.com"));
        QCOMPARE(config->supabase.anonKey, QStringLiteral("public-key"));
        QCOMPARE(config->relay.url, QStringLiteral("https://relay.example.com"));
        QCOMPARE(config->site.url, QStringLiteral("https://www.example.com/")); // kept as written
    }

    // Each row names a substring the error must contain: "dataCorrupted" for unparsable JSON, "top
    // level" for a non-object, and otherwise the missing or mistyped member or key path.
    void decodeFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mentions");
        QTest::newRow("not json") << QByteArray("{\"supabase\":") << "dataCorrupted";
        QTest::newRow("array") << QByteArray("[]") << "top level";
        QTest::newRow("missing member")
            << json("{'supabase':{'url':'u','anon_key':'k'},'relay':{'url':'r'}}") << "\"site\"";
        QTest::newRow("missing key") << json(
                                            "{'supabase':{'url':'u'},'relay':{'url':'r'},'site':{'url':'s'}}")
                                     << "supabase.anon_key";
        QTest::newRow("not a string")
            << json("{'supabase':{'url':'u','anon_key':'k'},'relay':{'url':8080},'site':{'url':'s'}}")
            << "relay.url";
        QTest::newRow("member not an object")
            << json("{'supabase':'u','relay':{'url':'r'},'site':{'url':'s'}}") << "supabase";
    }
    void decodeFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, mentions);
        auto config = velnor::EnvConfig::decode(json);
        QVERIFY(!config.hasValue());
        QVERIFY2(config.error().contains(mentions), qPrintable(config.error()));
    }

    // A valid backend URL needs a scheme and a host. Empty, scheme-less and space-containing text
    // are rejected.
    void backendURLParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("https") << "https://backend.example.com" << true;
        QTest::newRow("loopback with port") << "http://127.0.0.1:47801" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("relative") << "backend.example.com/path" << false;
        QTest::newRow("space") << "https://back end.example.com" << false;
    }
    void backendURLParsing()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(velnor::AuthConfig::parseBackendURL(text).has_value(), valid);
    }

    // Exit code 1 and a fixed stderr message for each fatal path. Only auth mode parses the
    // backend URL, so the bad-URL row uses auth while the others need only env mode.
    void processEndsWithTheFixedMessages_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("loads") << true << kGood << "auth" << 0 << "";
        QTest::newRow("missing file") << false << QByteArray() << "env" << 1
                                      << "[Env] Missing env.json in app bundle — add a Build Phase to copy "
                                         "env/<VELNOR_ENV>.json";
        QTest::newRow("malformed") << true << QByteArray("{oops") << "env" << 1
                                   << "[Env] Failed to decode env.json: dataCorrupted";
        QTest::newRow("bad backend url")
            << true
            << json("{'supabase':{'url':'not a url','anon_key':'k'},'relay':{'url':'r'},'site':{'url':'s'}}")
            << "auth" << 1 << "Invalid supabase.url in env.json: not a url";
    }
    void processEndsWithTheFixedMessages()
    {
        QFETCH(bool, withFile);
        QFETCH(QByteArray, json);
        QFETCH(QString, mode);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        // A null pointer means no env.json is written beside the probe.
        const ProbeResult result = runProbe(withFile ? &json : nullptr, mode);
        QCOMPARE(result.exitCode, exitCode);
        if (exitCode == 0) {
            QVERIFY(result.out.contains(QStringLiteral("relay=https://relay.example.com")));
            QVERIFY(result.out.contains(QStringLiteral("backend=https://backend.example.com")));
        } else {
            QVERIFY2(result.err.contains(message), qPrintable(result.err));
            // A failure must stop the probe before it prints the backend line.
            QVERIFY(!result.out.contains(QStringLiteral("backend=")));
        }
    }

    // The copy beside the executable wins; an installed app finds its data folder's copy; with neither,
    // the place beside the executable is named (the missing-file message then points at it).
    void locatesTheFile_data()
    {
        QTest::addColumn<bool>("besideApp");
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("beside the app only") << true << false << "app";
        QTest::newRow("both: the app's own copy wins") << true << true << "app";
        QTest::newRow("installed only") << false << true << "share";
        QTest::newRow("neither") << false << false << "app";
    }
    void locatesTheFile()
    {
        QFETCH(bool, besideApp);
        QFETCH(bool, installed);
        QFETCH(QString, expected);
        QTemporaryDir root;
        // Both folders always exist, so only the presence of each file differs between rows.
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("app")));
        QVERIFY(QDir(root.path()).mkpath(QStringLiteral("share/velnor")));
        const QString appDir = root.filePath(QStringLiteral("app"));
        const QString installedPath = root.filePath(QStringLiteral("share/velnor/env.json"));
        if (besideApp) {
            QVERIFY(writeFile(appDir + QStringLiteral("/env.json"), kGood));
        }
        if (installed) {
            QVERIFY(writeFile(installedPath, kGood));
        }
        // locate returns a path and does not read it. With neither file present it still names the
        // place beside the app, where the missing-file message points.
        const QString found = velnor::Env::locate(appDir, installedPath);
        QCOMPARE(found,
                 expected == QLatin1String("app") ? appDir + QStringLiteral("/env.json") : installedPath);
    }

    // VELNOR_ENV_FILE names the file to read instead (the run command's way to point a build at a
    // devstack of its own); a file it names that is missing is named in the message.
    void aChosenFileWinsOverTheOneBesideTheApp()
    {
        QTemporaryDir dir;
        const QString chosen = dir.filePath(QStringLiteral("chosen.json"));
        QVERIFY(writeFile(chosen,
                          json("{'supabase':{'url':'http://127.0.0.1:5','anon_key':'k'},"
                               "'relay':{'url':'http://127.0.0.1:5'},'site':{'url':'http://127.0.0.1:5'}}")));
        // kGood is also written beside the probe, so reading the chosen file's relay proves that
        // the chosen file won.
        const ProbeResult result = runProbe(&kGood, QStringLiteral("env"), chosen);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.contains(QStringLiteral("relay=http://127.0.0.1:5")), qPrintable(result.out));

        const ProbeResult missing =
            runProbe(&kGood, QStringLiteral("env"), dir.filePath(QStringLiteral("none.json")));
        QCOMPARE(missing.exitCode, 1);
    }

    void installedPathIsInTheDataFolder()
    {
        // The installed location is an absolute path ending in the app's data folder.
        const QString path = velnor::Env::installedFilePath();
        QVERIFY2(QDir::isAbsolutePath(path), qPrintable(path));
        QVERIFY2(path.endsWith(QLatin1String("/velnor/env.json")), qPrintable(path));
    }

    void sharedLoadsOnceAcrossThreads()
    {
        // Env::filePath is where shared looks, so the file must be in place before any thread asks
        // for it.
        QFile file(velnor::Env::filePath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kGood);
        file.close();
        // Starts as null, so a thread that never stored its result would fail the comparison.
        const velnor::EnvConfig* seen[8] = {};
        std::vector<std::thread> threads;
        for (auto& slot : seen) {
            // Eight threads call shared at once, each writing only its own slot. Equal addresses
            // afterwards mean a single instance was loaded.
            threads.emplace_back([&slot] { slot = &velnor::Env::shared(); });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // The file is removed after the joins but before the comparisons, so a failing comparison
        // does not leave it behind for later runs.
        QFile::remove(velnor::Env::filePath());
        for (const auto* config : seen) {
            QCOMPARE(config, seen[0]);
        }
        QCOMPARE(seen[0]->relay.url, QStringLiteral("https://relay.example.com"));
    }
};

// Runs without a GUI; the probe tests start separate processes and need no event loop of their
// own.
QTEST_GUILESS_MAIN(TestEnv)
#include "tst_env.moc"
