/*
 * Decodes the embedded logo PNG for use as the window icon.
 */
#include "builtin_logo.h"

namespace qm {

RgbaImage load_builtin_window_icon() { return decode_png(BUILTIN_LOGO_PNG); }

}  // namespace qm
