#pragma once
// The reverse-DNS application id: the desktop file's and AppStream component's name, the
// Wayland app id (the tray item's too) and what the desktop portal knows the program by. Under
// the reserved ".invalid" domain, as the package's contact address: no real domain's owner.

namespace platform {

inline constexpr char kAppId[] = "invalid.korvane_ruvo.Board";

}  // namespace platform
