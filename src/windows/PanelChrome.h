// How much of an ordinary window a panel is.
#pragma once

namespace velnor {

enum class PanelChrome {
    // Never becomes the active window: the keyboard focus stays with the application the user works in.
    floatingOverlay,
};

} // namespace velnor
