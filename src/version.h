// The program's version, as the About section and the update check show it.
#pragma once

namespace qm {
inline constexpr const char* APP_VERSION = "0.1.0";
}  // namespace qm
