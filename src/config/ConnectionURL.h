// The speech connection URL: the configuration's proxy URL with the speech query items applied.
#pragma once

#include "config/STTConfig.h"
#include "core/Expected.h"
#include "speechtypes/STTError.h"

#include <QUrl>

namespace velnor {

// Keeps the proxy URL's other query items in order and appends provider, source_language,
// target_language, translation_enabled and lang (replacing any of those already present).
Expected<QUrl, STTError> buildConnectionURL(const STTConfig& config);

} // namespace velnor
