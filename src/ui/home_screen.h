// The home screen's central panel: the section chosen in the home column
// (Accounts, Backup or About) in a rubber-band scroll area, its cards
// fading in one after another whenever the section changes.
//
// Accounts lists the books folder (read again only when its listing
// changes), opens a listed book or one chosen in the file dialog, starts
// the account wizard, and shows the status line and the books folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "platform/gui/frame_context.h"

namespace qm {

// The section's key text, "home-" and its name: it keys the section's
// scroll offset, rubber band and entrance.
std::string home_section_key(HomeSection section);

// The label of a listed book file: "{name}  ·  PAN {pan}" masked, the name
// alone without a PAN, or the file's stem when no book of that path was read.
std::string home_book_label(const std::filesystem::path& path, const HomeBookCache& cache);

// Lists the books folder and reads the books again when the listing
// differs from the cached one.
void refresh_home_books(HomeBookCache& cache);

// A home card `width` wide (at least min_height high) around body, faded
// in as the section's next card.
void draw_home_card(float width, float min_height, const std::function<void()>& body);

void draw_home_screen(App& app, FrameContext& frame, float stretch);
void draw_home_panel(App& app, FrameContext& frame);

}  // namespace qm
