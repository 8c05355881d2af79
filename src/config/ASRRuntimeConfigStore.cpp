/*
 * Loads the persisted meeting languages, code language and auto-solve flag once, at construction,
 * and writes each later change back through the same QSettings. Reads are strict about type: a
 * stored value of the wrong type falls back to the default rather than being converted. Each
 * setter publishes only when the value differs but stores it every time. The static helpers, which
 * read the judge spacing and choose a first-run language, need no instance.
 */
#include "config/ASRRuntimeConfigStore.h"

#include "core/LogCategories.h"

namespace velnor {
namespace {

QString stringSetting(const QSettings& settings, const QString& key, const QString& fallback)
{
    const QVariant value = settings.value(key);
    // A stored number or list is not converted; only a real string replaces the fallback.
    if (value.typeId() != QMetaType::QString) {
        return fallback;
    }
    return value.toString();
}

bool boolSetting(const QSettings& settings, const QString& key, bool fallback)
{
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // Text-based settings files keep booleans as "true" / "false".
    if (value.typeId() == QMetaType::QString) {
        // Only the exact lowercase words count, so "True", "1" or "yes" fall through to the
        // fallback.
        const QString text = value.toString();
        if (text == QLatin1String("true")) {
            return true;
        }
        if (text == QLatin1String("false")) {
            return false;
        }
    }
    return fallback;
}

} // namespace

std::unique_ptr<QSettings> ASRRuntimeConfigStore::userSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("Velnor"), QStringLiteral("Velnor"));
}

std::chrono::seconds ASRRuntimeConfigStore::judgeSpacing(const QSettings& settings)
{
    const QVariant value = settings.value(kJudgeSpacingKey);
    // An absent key is the normal case and is not logged.
    if (!value.isValid()) {
        return std::chrono::seconds(kDefaultJudgeSpacingSeconds);
    }
    bool ok = false;
    // Reading through toString lets an integer and a text value both parse; "4.5" or "abc" fail
    // toInt.
    const int seconds = value.toString().toInt(&ok);
    // Out-of-range values are logged with their raw text and replaced by the default: "0" or "90"
    // give 4 seconds.
    if (!ok || seconds < 1 || seconds > 60) {
        qCCritical(lcSTTConfig).noquote()
            << QStringLiteral("Setting %1=%2 is not a whole number of seconds from 1 to "
                              "60; using %3")
                   .arg(kJudgeSpacingKey, value.toString())
                   .arg(kDefaultJudgeSpacingSeconds);
        return std::chrono::seconds(kDefaultJudgeSpacingSeconds);
    }
    return std::chrono::seconds(seconds);
}

QString ASRRuntimeConfigStore::defaultMeetingLanguage(const QLocale& locale, const QStringList& offered)
{
    // Takes the part of the locale name before the underscore: "nb_NO" gives "nb", "zh_CN" gives
    // "zh".
    QString language = locale.name().section(QLatin1Char('_'), 0, 0);
    // Norwegian Bokmål and Nynorsk are both offered as Norwegian.
    if (language == QLatin1String("nb") || language == QLatin1String("nn")) {
        language = QStringLiteral("no");
    }
    // A language not among the offered ones, such as "xx", falls back to "en".
    return offered.contains(language) ? language : QStringLiteral("en");
}

ASRRuntimeConfigStore::ASRRuntimeConfigStore(std::unique_ptr<QSettings> settings,
                                             const QString& defaultLanguage, QObject* parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    ASRRuntimeConfig defaults;
    // An empty default language keeps the built-in "zh" for both languages.
    if (!defaultLanguage.isEmpty()) {
        defaults.sourceLanguage = defaultLanguage;
        defaults.targetLanguage = defaultLanguage;
    }
    m_config.sourceLanguage = stringSetting(*m_settings, kSourceLanguageKey, defaults.sourceLanguage);
    m_config.targetLanguage = stringSetting(*m_settings, kTargetLanguageKey, defaults.targetLanguage);
    m_config.codeLanguage = stringSetting(*m_settings, kCodeLanguageKey, defaults.codeLanguage);
    // Auto-solve defaults to off whatever the caller passes.
    m_autoSolveEnabled = boolSetting(*m_settings, kAutoSolveKey, false);
}

ASRRuntimeConfigStore::~ASRRuntimeConfigStore() = default;

void ASRRuntimeConfigStore::setLanguage(const QString& language)
{
    if (m_config.sourceLanguage != language) {
        m_config.sourceLanguage = language;
        Q_EMIT runtimeConfigChanged();
    }
    if (m_config.targetLanguage != language) {
        m_config.targetLanguage = language;
        Q_EMIT runtimeConfigChanged();
    }
    // Stored even when unchanged, so a value that was only a fallback gets written out.
    m_settings->setValue(kSourceLanguageKey, language);
    m_settings->setValue(kTargetLanguageKey, language);
}

void ASRRuntimeConfigStore::setCodeLanguage(const QString& codeLanguage)
{
    if (m_config.codeLanguage != codeLanguage) {
        m_config.codeLanguage = codeLanguage;
        Q_EMIT runtimeConfigChanged();
    }
    m_settings->setValue(kCodeLanguageKey, codeLanguage);
}

void ASRRuntimeConfigStore::setAutoSolveEnabled(bool enabled)
{
    if (m_autoSolveEnabled != enabled) {
        m_autoSolveEnabled = enabled;
        Q_EMIT autoSolveEnabledChanged();
    }
    m_settings->setValue(kAutoSolveKey, enabled);
}

} // namespace velnor
