/*
 * Turns the command line and environment into DevstackOptions, checking each value in turn and
 * returning the first problem as an error text instead of options. Help and version print and end
 * the process. The token secret comes from an environment variable, else from a file created once
 * beside a file database, else fresh random bytes. The interview model folder is never an option:
 * it is looked up beside the executable, falling back to the build tree.
 */
#include "DevstackOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

namespace velnor::devstack {

namespace {

// An option's value when given, else the environment's value when set, else the fallback.
QString fromOptionOrEnvironment(const QCommandLineParser& parser, const QCommandLineOption& option,
                                const QProcessEnvironment& environment, const QString& variable,
                                const QString& fallback)
{
    // A variable that is set but empty still wins over the fallback.
    if (parser.isSet(option)) {
        return parser.value(option);
    }
    return environment.contains(variable) ? environment.value(variable) : fallback;
}
QByteArray randomSecret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    // 32 bytes filled as eight 32-bit words; base64 makes them 44 characters, above the 16-byte
    // minimum enforced on read.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return bytes.toBase64();
}

// The secret of a file database lives beside it (0600), so tokens survive a restart.
Expected<QByteArray, QString> secretFromFile(const QString& path)
{
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            return unexpected(QStringLiteral("cannot read the token secret %1").arg(path));
        }
        // Trimming drops a trailing newline a hand-edited file may have.
        const QByteArray secret = file.readAll().trimmed();
        if (secret.size() < 16) {
            return unexpected(
                QStringLiteral("the token secret in %1 is too short (16 bytes at least)").arg(path));
        }
        return secret;
    }
    // The folder may not exist yet on a first run, e.g. a fresh state directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // O_EXCL fails if the file was created in between, so an existing secret is never overwritten;
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        return unexpected(QStringLiteral("cannot create the token secret %1").arg(path));
    }
    const QByteArray secret = randomSecret();
    // A short write counts as failure, just like an error.
    const bool written = ::write(fd, secret.constData(), size_t(secret.size())) == secret.size();
    ::close(fd);
    if (!written) {
        return unexpected(QStringLiteral("cannot write the token secret %1").arg(path));
    }
    return secret;
}

Expected<QPair<QHostAddress, quint16>, QString> parseListen(const QString& text)
{
    const QUrl url(QStringLiteral("http://") + text);
    QHostAddress address;
    if (!url.isValid() || url.port() < 0 || !address.setAddress(url.host())) {
        return unexpected(QStringLiteral("--listen takes ADDRESS:PORT, for example 127.0.0.1:47801"));
    }
    return qMakePair(address, quint16(url.port()));
}

// The interview model installed beside the executable (bin/../share/velnor-devstack), else the one
// of the build tree.
QString defaultInterviewModelDir()
{
    // applicationDirPath() needs an application object; without one, the build tree's folder is
    // used.
    if (QCoreApplication::instance()) {
        const QString beside =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../share/velnor-devstack");
        // The installed folder counts only when it holds interview.lm.
        if (QFile::exists(beside + QStringLiteral("/interview.lm"))) {
            return QDir::cleanPath(beside);
        }
    }
    return QStringLiteral(VELNOR_DEVSTACK_BUILT_MODEL_DIR);
}

QString defaultListen()
{
    const QUrl url(QStringLiteral(VELNOR_DEVSTACK_DEFAULT_URL));
    // The default --listen text in the same ADDRESS:PORT form parseListen reads.
    return QStringLiteral("%1:%2").arg(url.host()).arg(url.port());
}
} // namespace

QString devstackStateDir()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // Unset and empty XDG_STATE_HOME are treated alike.
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/velnor/devstack");
}

Expected<DevstackOptions, QString> parseDevstackOptions(const QStringList& arguments,
                                                        const QProcessEnvironment& environment)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local stand-in for Velnor's hosted backend, web site and speech relay.\n"
        "Environment: VELNOR_DEVSTACK_JWT_SECRET (token signing secret), "
        "VELNOR_DEVSTACK_OPENAI_URL, VELNOR_DEVSTACK_OPENAI_KEY, VELNOR_DEVSTACK_OPENAI_MODEL, "
        "VELNOR_DEVSTACK_TRANSCRIBE_URL, VELNOR_DEVSTACK_TRANSCRIBE_KEY, VELNOR_DEVSTACK_TRANSCRIBE_MODEL."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address and port to serve on."),
                                    QStringLiteral("ADDRESS:PORT"), defaultListen());
    const QCommandLineOption db(QStringLiteral("db"), QStringLiteral("SQLite database file, or :memory:."),
                                QStringLiteral("PATH"),
                                devstackStateDir() + QStringLiteral("/devstack.sqlite"));
    const QCommandLineOption anonKey(QStringLiteral("anon-key"),
                                     QStringLiteral("Public key the backend accepts."), QStringLiteral("KEY"),
                                     QStringLiteral(VELNOR_DEVSTACK_DEFAULT_ANON_KEY));
    const QCommandLineOption secretFile(
        QStringLiteral("jwt-secret-file"),
        QStringLiteral("File holding the token signing secret (created when missing; "
                       "default: beside the database)."),
        QStringLiteral("PATH"));
    const QCommandLineOption demoEmail(QStringLiteral("demo-email"),
                                       QStringLiteral("E-mail of the demo user."), QStringLiteral("EMAIL"),
                                       QStringLiteral("demo@velnor.local"));
    const QCommandLineOption demoPlan(QStringLiteral("demo-plan"),
                                      QStringLiteral("Plan of the demo user: free or pro."),
                                      QStringLiteral("PLAN"), QStringLiteral("pro"));
    const QCommandLineOption demoMinutes(
        QStringLiteral("demo-minutes"),
        QStringLiteral("Minutes per period of the demo user (default: the plan's)."), QStringLiteral("N"));
    const QCommandLineOption accessTtl(QStringLiteral("access-ttl"),
                                       QStringLiteral("Lifetime of access tokens in seconds."),
                                       QStringLiteral("SECONDS"), QStringLiteral("3600"));
    const QCommandLineOption timeScale(
        QStringLiteral("time-scale"),
        QStringLiteral("Metered time runs this many times faster than real time."), QStringLiteral("FACTOR"),
        QStringLiteral("1"));
    const QCommandLineOption silentAfter(
        QStringLiteral("session-timeout"),
        QStringLiteral("Seconds without any call after which a session is ended."), QStringLiteral("SECONDS"),
        QStringLiteral("120"));
    const QCommandLineOption idleTimeout(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds after which a connection with no request under way is closed."),
        QStringLiteral("SECONDS"), QStringLiteral("60"));
    const QCommandLineOption recognizer(
        QStringLiteral("recognizer"), QStringLiteral("Speech recogniser: pocketsphinx, scripted or openai."),
        QStringLiteral("NAME"), QStringLiteral("pocketsphinx"));
    const QCommandLineOption script(
        QStringLiteral("script"),
        QStringLiteral("Text file whose lines the scripted recogniser says, one per "
                       "utterance it hears (without it: a few interview questions, over and over)."),
        QStringLiteral("FILE"));
    const QCommandLineOption sphinxModel(
        QStringLiteral("sphinx-model"), QStringLiteral("Folder of the pocketsphinx en-us acoustic model."),
        QStringLiteral("DIR"), QStringLiteral("/usr/share/pocketsphinx/model/en-us"));
    const QCommandLineOption sphinxLm(
        QStringLiteral("sphinx-lm"),
        QStringLiteral("Language model of pocketsphinx: interview (built from interview and meeting "
                       "talk, with a little of the general English one mixed in; the default), "
                       "interview-only (smaller and faster, hears little else) or general (the general "
                       "English one of --sphinx-model)."),
        QStringLiteral("NAME"), QStringLiteral("interview"));
    const QCommandLineOption transcribeUrl(
        QStringLiteral("transcribe-url"),
        QStringLiteral("OpenAI-compatible transcriptions URL of the openai recogniser, for example "
                       "http://127.0.0.1:8080/v1/audio/transcriptions."),
        QStringLiteral("URL"));
    const QCommandLineOption transcribeModel(QStringLiteral("transcribe-model"),
                                             QStringLiteral("Model name the openai recogniser asks for "
                                                            "(default: whisper-1)."),
                                             QStringLiteral("NAME"));
    const QCommandLineOption transcribeTimeout(
        QStringLiteral("transcribe-timeout"),
        QStringLiteral("Seconds the openai recogniser waits for a reply that has stopped coming."),
        QStringLiteral("SECONDS"), QStringLiteral("30"));
    const QCommandLineOption answerEngine(
        QStringLiteral("answer-engine"),
        QStringLiteral("offline or openai (default: openai when configured)."), QStringLiteral("NAME"));
    const QCommandLineOption openaiUrl(QStringLiteral("openai-url"),
                                       QStringLiteral("OpenAI-compatible chat completions URL."),
                                       QStringLiteral("URL"));
    const QCommandLineOption openaiModel(QStringLiteral("openai-model"),
                                         QStringLiteral("Model name to ask for."), QStringLiteral("MODEL"));
    const QCommandLineOption keepScreenshots(
        QStringLiteral("keep-screenshots"),
        QStringLiteral("Folder where each screenshot a solve receives is written (screenshot-N.png), to "
                       "check what the app sent."),
        QStringLiteral("DIR"));
    parser.addOptions(
        {listen,       db,          anonKey,     secretFile,     demoEmail,       demoPlan,
         demoMinutes,  accessTtl,   timeScale,   silentAfter,    idleTimeout,     recognizer,
         script,       sphinxModel, sphinxLm,    transcribeUrl,  transcribeModel, transcribeTimeout,
         answerEngine, openaiUrl,   openaiModel, keepScreenshots});
    // Unknown options or a missing value come back as the parser's own message.
    if (!parser.parse(arguments)) {
        return unexpected(parser.errorText());
    }
    if (parser.isSet(QStringLiteral("help"))) {
        // showHelp and showVersion both end the process, so neither returns here.
        parser.showHelp(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        parser.showVersion();
    }
    // The devstack takes no positional arguments; the first one is named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        return unexpected(
            QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments().first()));
    }

    DevstackOptions options;
    // --listen has a default, so there is always text to parse.
    const auto address = parseListen(parser.value(listen));
    if (!address) {
        return unexpected(address.error());
    }
    options.address = address->first;
    options.port = address->second;
    options.dbPath = parser.value(db);
    options.keepScreenshotsDir = parser.value(keepScreenshots);
    options.anonKey = parser.value(anonKey).toUtf8();
    if (options.anonKey.isEmpty()) {
        return unexpected(QStringLiteral("--anon-key must not be empty"));
    }

    // The same ok flag is reset by each conversion below.
    bool ok = false;
    // toLongLong rejects text such as "1.5" or "10s", so those fail with the message below.
    options.accessTtlSecs = parser.value(accessTtl).toLongLong(&ok);
    if (!ok || options.accessTtlSecs < 1) {
        return unexpected(QStringLiteral("--access-ttl takes a positive number of seconds"));
    }
    // For example 60 makes one real second meter as a minute; 0 and negatives are refused.
    options.timeScale = parser.value(timeScale).toDouble(&ok);
    if (!ok || options.timeScale <= 0) {
        return unexpected(QStringLiteral("--time-scale takes a positive factor"));
    }
    options.silentAfterSecs = parser.value(silentAfter).toLongLong(&ok);
    if (!ok || options.silentAfterSecs < 1) {
        return unexpected(QStringLiteral("--session-timeout takes a positive number of seconds"));
    }
    options.idleTimeoutSecs = parser.value(idleTimeout).toInt(&ok);
    // The one-day cap keeps the later conversion to milliseconds within an int: 86400 × 1000 =
    // 86,400,000.
    if (!ok || options.idleTimeoutSecs < 1 || options.idleTimeoutSecs > 86'400) {
        return unexpected(QStringLiteral("--idle-timeout takes a number of seconds from 1 to 86400"));
    }
    options.demoEmail = parser.value(demoEmail);
    options.demoPlan = parser.value(demoPlan);
    // demoPlan always has a value ("pro" by default), so this records whether it was given
    // explicitly.
    options.demoPlanGiven = parser.isSet(demoPlan);
    if (options.demoPlan != QLatin1String("free") && options.demoPlan != QLatin1String("pro")) {
        return unexpected(QStringLiteral("--demo-plan takes free or pro"));
    }
    // Unset leaves demoMinutes empty so the plan's own minutes apply; 0 is accepted.
    if (parser.isSet(demoMinutes)) {
        options.demoMinutes = parser.value(demoMinutes).toLongLong(&ok);
        if (!ok || *options.demoMinutes < 0) {
            return unexpected(QStringLiteral("--demo-minutes takes a whole number of minutes, 0 or more"));
        }
    }

    // The environment secret takes precedence over any file; an empty variable counts as unset.
    const QByteArray envSecret = environment.value(QStringLiteral("VELNOR_DEVSTACK_JWT_SECRET")).toUtf8();
    if (!envSecret.isEmpty()) {
        if (envSecret.size() < 16) {
            return unexpected(QStringLiteral("VELNOR_DEVSTACK_JWT_SECRET is too short (16 bytes at least)"));
        }
        options.jwtSecret = envSecret;
    } else if (parser.isSet(secretFile) || options.dbPath != QLatin1String(":memory:")) {
        const QString path = parser.isSet(secretFile)
                                 ? parser.value(secretFile)
                                 : QFileInfo(options.dbPath).absolutePath() + QStringLiteral("/jwt-secret");
        auto secret = secretFromFile(path);
        if (!secret) {
            return unexpected(secret.error());
        }
        options.jwtSecret = *secret;
    } else {
        options.jwtSecret = randomSecret(); // a private database lives as long as the process
    }

    options.recognizer = parser.value(recognizer);
    if (options.recognizer != QLatin1String("pocketsphinx") &&
        options.recognizer != QLatin1String("scripted") && options.recognizer != QLatin1String("openai")) {
        return unexpected(QStringLiteral("--recognizer takes pocketsphinx, scripted or openai"));
    }
    options.transcribeUrl = fromOptionOrEnvironment(parser, transcribeUrl, environment,
                                                    QStringLiteral("VELNOR_DEVSTACK_TRANSCRIBE_URL"), {});
    // The key is read only from the environment, never from an option.
    options.transcribeKey = environment.value(QStringLiteral("VELNOR_DEVSTACK_TRANSCRIBE_KEY")).toUtf8();
    options.transcribeModel =
        fromOptionOrEnvironment(parser, transcribeModel, environment,
                                QStringLiteral("VELNOR_DEVSTACK_TRANSCRIBE_MODEL"), options.transcribeModel);
    options.transcribeTimeoutSecs = parser.value(transcribeTimeout).toInt(&ok);
    // Accepted from 1 to 3600 seconds; values outside that range, or non-numbers, are refused.
    if (!ok || options.transcribeTimeoutSecs < 1 || options.transcribeTimeoutSecs > 3600) {
        return unexpected(QStringLiteral("--transcribe-timeout takes a number of seconds from 1 to 3600"));
    }
    if (!options.transcribeUrl.isEmpty()) {
        // Checked only when a URL is given; strict parsing, a host and an http or https scheme are
        // all required.
        const QUrl url(options.transcribeUrl, QUrl::StrictMode);
        if (!url.isValid() || url.host().isEmpty() ||
            (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
            return unexpected(QStringLiteral("--transcribe-url takes an http or https URL, for example "
                                             "http://127.0.0.1:8080/v1/audio/transcriptions"));
        }
    }
    // Only the openai recogniser needs a URL; pocketsphinx and scripted run without one.
    if (options.recognizer == QLatin1String("openai") && options.transcribeUrl.isEmpty()) {
        return unexpected(
            QStringLiteral("the openai recogniser needs --transcribe-url or VELNOR_DEVSTACK_TRANSCRIBE_URL"));
    }
    if (parser.isSet(script)) {
        // The script is read now, so an unreadable file stops startup rather than a later
        // utterance.
        QFile file(parser.value(script));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return unexpected(QStringLiteral("cannot read the script %1").arg(file.fileName()));
        }
        for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
            // Lines are trimmed and blank ones dropped; every other line, whatever it starts with,
            // becomes an utterance.
            if (!line.trimmed().isEmpty()) {
                options.script << line.trimmed();
            }
        }
    }
    // The folder is taken as given; it is not checked here.
    options.sphinxModelDir = parser.value(sphinxModel);
    options.sphinxLm = parser.value(sphinxLm);
    if (options.sphinxLm != QLatin1String("interview") &&
        options.sphinxLm != QLatin1String("interview-only") && options.sphinxLm != QLatin1String("general")) {
        return unexpected(QStringLiteral("--sphinx-lm takes interview, interview-only or general"));
    }
    // Always the looked-up default; no option or variable changes it.
    options.interviewModelDir = defaultInterviewModelDir();

    options.openaiUrl = fromOptionOrEnvironment(parser, openaiUrl, environment,
                                                QStringLiteral("VELNOR_DEVSTACK_OPENAI_URL"), {});
    // Like the transcription key, only the environment supplies it.
    options.openaiKey = environment.value(QStringLiteral("VELNOR_DEVSTACK_OPENAI_KEY")).toUtf8();
    options.openaiModel =
        fromOptionOrEnvironment(parser, openaiModel, environment,
                                QStringLiteral("VELNOR_DEVSTACK_OPENAI_MODEL"), options.openaiModel);
    options.answerEngine = parser.value(answerEngine);
    if (options.answerEngine.isEmpty()) {
        // Without --answer-engine, the choice follows whether an OpenAI URL was given: none means
        // offline.
        options.answerEngine =
            options.openaiUrl.isEmpty() ? QStringLiteral("offline") : QStringLiteral("openai");
    }
    if (options.answerEngine != QLatin1String("offline") && options.answerEngine != QLatin1String("openai")) {
        return unexpected(QStringLiteral("--answer-engine takes offline or openai"));
    }
    // An explicit openai choice still needs a URL.
    if (options.answerEngine == QLatin1String("openai") && options.openaiUrl.isEmpty()) {
        return unexpected(
            QStringLiteral("the openai answer engine needs --openai-url or VELNOR_DEVSTACK_OPENAI_URL"));
    }
    return options;
}

} // namespace velnor::devstack
