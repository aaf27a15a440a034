// The brand images built into the program: the logo (also the window icon)
// and the light and dark brand lockups, as the PNG files of data/.
#pragma once

#include <string_view>

#include "platform/image.h"

namespace qm {

namespace embedded {
extern const std::string_view logo_png;
extern const std::string_view brand_lockup_light_png;
extern const std::string_view brand_lockup_dark_png;
}  // namespace embedded

// The built-in logo (a 256 x 256 RGBA PNG), also the window icon.
inline const std::string_view& BUILTIN_LOGO_PNG = embedded::logo_png;

// The built-in logo decoded to RGBA; empty (0 x 0) when it cannot be decoded.
RgbaImage load_builtin_window_icon();

}  // namespace qm
