// The user's speech and answer choices as one value: model, provider, languages, code language.
#pragma once

#include <QMetaType>
#include <QString>

namespace velnor {

// A plain value type readable from QML through Q_GADGET.
struct ASRRuntimeConfig {
    Q_GADGET
    Q_PROPERTY(QString modelName MEMBER modelName FINAL)
    Q_PROPERTY(QString provider MEMBER provider FINAL)
    Q_PROPERTY(QString sourceLanguage MEMBER sourceLanguage FINAL)
    Q_PROPERTY(QString targetLanguage MEMBER targetLanguage FINAL)
    Q_PROPERTY(QString codeLanguage MEMBER codeLanguage FINAL)

public:
    // The model and provider defaults are shared constants, so a default-constructed config and
    // these names agree.
    static inline const QString kModelName = QStringLiteral("qwen3-asr-flash-realtime");
    static inline const QString kProvider = QStringLiteral("dashscope");

    QString modelName = kModelName;
    QString provider = kProvider;
    // The store replaces both language defaults with a saved or caller-given language when it has
    // one.
    QString sourceLanguage = QStringLiteral("zh");
    QString targetLanguage = QStringLiteral("zh");
    QString codeLanguage = QStringLiteral("Python");

    // Two configs are equal only when all five strings match.
    friend bool operator==(const ASRRuntimeConfig&, const ASRRuntimeConfig&) = default;
};

} // namespace velnor

// Registers the type with QVariant so it can be carried as a property value.
Q_DECLARE_METATYPE(velnor::ASRRuntimeConfig)
