// The brand on screen and the About section of the home screen: the lockup
// at the top of the navigation panels (or, when its image does not decode,
// the brand mark with the name and tagline), and the About section's
// heading, update control and state, and contact table.
//
// Contents:
//   1. contact links
//   2. the brand lockup
//   3. the About section
#pragma once

#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"

namespace qm {

class WindowControl;

// ---- 1. Contact links -----------------------------------------------------------

// True for a non-empty text of ASCII letters, digits, ".", "_", "+", "-".
bool is_plain_link_text(std::string_view text);

// The link of a trimmed contact value: "tel:+919876543210" for "tel" (spaces,
// brackets and hyphens dropped, at least 6 characters, digits after any
// leading "+"), "mailto:{}" for a plain local part and dotted plain domain,
// or for "web" the value itself when it is an http(s) address with a plain
// host and no character that could break out of a link. None otherwise.
std::optional<std::string> contact_link_target(std::string_view kind, std::string_view value);

// The five contact settings of the build, in the table's order.
AboutContacts build_about_contacts();
// The brand's tagline setting of the build.
std::string build_brand_tagline();

// Opens a link; the default hands it to the desktop and does not wait.
using LinkOpener = std::function<void(const std::string&)>;
void open_link_with_system(const std::string& link);

// ---- 2. The brand lockup --------------------------------------------------------

// The lockup of the look in force, loaded as a texture on first use (through
// `window`; without one it cannot be made), scaled to the available width
// but at most 96 points high; the fallback once it failed.
void draw_brand_lockup(Brand& brand, WindowControl* window);
// The brand mark (30 points) beside the name above the tagline.
void draw_brand_fallback(const Brand& brand, ImU32 text, ImU32 muted);
// The name (semibold 16) above the tagline (11, muted).
void draw_brand_words(const Brand& brand, ImU32 text, ImU32 muted);

// ---- 3. The About section -------------------------------------------------------

struct AboutRow {
    std::string label;
    std::string value;
    std::optional<std::string> link;
};

struct AboutSectionInput {
    const Brand& brand;
    const JobSlot<UpdateOutcome>& update_job;
    const std::optional<UpdateInfo>& installed_update;
    const std::string& update_status;
    bool update_status_is_error = false;
    ImU32 muted = 0, good = 0, bad = 0;
    const AboutContacts& contacts;
};

// The section's contents; a click on the update control sets its request
// flag, for the caller to act on after drawing.
void draw_about_section(const AboutSectionInput& in, bool& restart_request, bool& check_request,
                        const LinkOpener& open_link = open_link_with_system);
// "About" and "{name} version {version}" on the left, the update control on
// the right.
void draw_about_header_row(const AboutSectionInput& in, bool& restart_request, bool& check_request);
void draw_about_heading(const Brand& brand, ImU32 muted);
// The rows with a value, each with its link when it qualifies.
std::vector<AboutRow> about_rows(const AboutContacts& contacts);
// The table's rows: the label in muted, the value as plain or link text.
void draw_about_rows(const std::vector<AboutRow>& rows, ImU32 muted, const LinkOpener& open_link);

}  // namespace qm
