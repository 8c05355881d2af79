// Reads one JSON text message of the speech relay ("ready", "transcript", "error", "closed") into the
// event it stands for, writing the relay's log lines on the way. Anything else yields no event.
#pragma once

#include "speech/ASREvent.h"

#include <QStringView>
#include <optional>

namespace velnor {

std::optional<ASREvent> parseRelayMessage(QStringView message);

} // namespace velnor
