// The desktop host of WebView: a WebKitGTK 4.1 view in an undecorated GTK
// window of its own, kept above the main window. create_web_view (declared
// with the interface) makes one; it needs GTK initialised on a display.
#pragma once

#include <cstddef>

namespace qm {

// The main window's X11 id: every view's window is transient for it and is
// hidden while it is unmapped (minimised), then shown again if it was shown.
// 0 forgets the window.
void set_web_view_owner_window(unsigned long xid);

// How many views exist now, hidden or shown.
size_t live_web_view_count();

}  // namespace qm
