// Colours written as hexadecimal text: "AARRGGBB", "RRGGBB" or "RGB", with or without a leading "#".
#pragma once

#include <QColor>
#include <QStringView>

namespace velnor {

// The colour the text names; any other length gives opaque black. Never fails.
QColor colorFromHex(QStringView text);

} // namespace velnor
