/*
 * Turns the build's contact settings into links, draws the brand lockup or its fallback, and lays
 * out the About section. draw_about_section drives the section: the header row first, then the
 * state of an update, then a table whose rows about_rows builds and draw_about_rows draws. A
 * contact value reaches the opener only through contact_link_target; a value it turns down is
 * still shown, as plain text. Everything is redrawn each frame, so what must last is kept
 * elsewhere: the lockup's load state in Brand, the update control's width in the window's storage.
 * Clicks leave through the two request flags and the opener.
 */
#include "ui/about_section.h"

#include <fmt/format.h>

#include <algorithm>

#include "about_settings.h"
#include "platform/gui/frame_context.h"
#include "platform/image.h"
#include "platform/process.h"
#include "text/text.h"
#include "ui/controls.h"
#include "ui/fonts.h"
#include "ui/item_log.h"
#include "ui/style.h"
#include "ui/theme.h"
#include "ui/update_control.h"
#include "version.h"

namespace qm {

// ---- 1. Contact links -----------------------------------------------------------

namespace {

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Works on a copy without blanks, brackets and hyphens: "+1 (23) 45-6" becomes "+123456" and gives
// "tel:+123456". The length test counts a leading "+" too, so "+12345" just passes and "12345"
// does not.
std::optional<std::string> tel_target(std::string_view value) {
    std::string cleaned;
    for (char c : value) {
        if (c != ' ' && c != '(' && c != ')' && c != '-') cleaned += c;
    }
    if (cleaned.size() < 6) return std::nullopt;
    const size_t digits = cleaned.find_first_not_of('+');
    // A value of plus signs alone has no digit to start from, and substr would throw on npos.
    if (digits == std::string::npos) return std::nullopt;
    for (char c : std::string_view(cleaned).substr(digits)) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return "tel:" + cleaned;
}

std::optional<std::string> mailto_target(std::string_view value) {
    const size_t at = value.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view local = value.substr(0, at);
    const std::string_view domain = value.substr(at + 1);
    if (!is_plain_link_text(local) || !is_plain_link_text(domain)) return std::nullopt;
    if (domain.find('.') == std::string_view::npos) return std::nullopt;
    return fmt::format("mailto:{}", value);
}

std::optional<std::string> web_target(std::string_view value) {
    std::string_view rest;
    if (value.starts_with("https://")) {
        rest = value.substr(8);
    } else if (value.starts_with("http://")) {
        rest = value.substr(7);
    } else {
        return std::nullopt;
    }
    // The host ends at the first "/", "?" or "#", or with the value when there is none:
    // "host:80/a?b" gives "host:80". A user name before the host is refused because "@" is not
    // among the host's characters.
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        if (!ascii_alnum(c) && c != '.' && c != '-' && c != ':') return std::nullopt;
    }
    constexpr std::string_view refused = "\"'<>\\^`{|}";
    for (char c : value) {
        // Only printable ASCII without blanks passes. Bytes of 0x80 and above are refused whether
        // char is signed (they are below 33) or unsigned (they are above 126).
        if (c < 33 || c > 126 || refused.find(c) != std::string_view::npos) return std::nullopt;
    }
    return std::string(value);
}

}  // namespace

bool is_plain_link_text(std::string_view text) {
    // all_of is true for an empty range, so the empty text needs its own answer.
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return ascii_alnum(c) || c == '.' || c == '_' || c == '+' || c == '-';
    });
}

// Trims first, so the checks and the link see no outer white space, while a row shows the value as
// it was set. A kind that is none of the three gives no link; about_rows relies on this for the
// company, whose kind is empty.
std::optional<std::string> contact_link_target(std::string_view kind, std::string_view value) {
    value = trim(value);
    if (kind == "tel") return tel_target(value);
    if (kind == "mailto") return mailto_target(value);
    if (kind == "web") return web_target(value);
    return std::nullopt;
}

AboutContacts build_about_contacts() {
    return AboutContacts{QM_ABOUT_COMPANY, QM_ABOUT_SUPPORT_EMAIL, QM_ABOUT_SUPPORT_MOBILE,
                         QM_ABOUT_WEBSITE, QM_ABOUT_USER_MANUAL};
}

std::string build_brand_tagline() { return QM_BRAND_TAGLINE; }

void open_link_with_system(const std::string& link) { (void)open_with_system(link); }

// ---- 2. The brand lockup --------------------------------------------------------

namespace {

// The drawn proportions come from these two numbers, not from the decoded image: an image of
// another shape would be stretched. The greatest height below is in points and is multiplied by
// pixels_per_point before use.
constexpr float LOCKUP_WIDTH = 896;
constexpr float LOCKUP_HEIGHT = 340;
constexpr float LOCKUP_MAX_HEIGHT = 96;

void text_in(std::string_view text, ImU32 colour) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    label_text(text);
    ImGui::PopStyleColor();
}

}  // namespace

void draw_brand_lockup(Brand& brand, WindowControl* window) {
    const bool dark = dark_look_in_force();
    LockupTexture& lockup = dark ? brand.dark_lockup : brand.light_lockup;
    if (lockup.state == LockupTexture::State::NotLoaded) {
        // Marked as failed before the attempt, so that an image that does not decode, a missing
        // window and a refused texture all end in the fallback without decoding again on each
        // frame. Only a loaded texture overwrites the mark.
        lockup.state = LockupTexture::State::Failed;
        const RgbaImage image = decode_png(dark ? brand.dark_lockup_png : brand.light_lockup_png);
        // Each look's texture has a name of its own, so that loading the
        // other look keeps this one for switching back.
        if (!image.empty() && window) {
            if (auto id = window->load_texture(dark ? "brand-lockup-dark" : "brand-lockup-light",
                                               image)) {
                lockup = LockupTexture{LockupTexture::State::Loaded, *id};
            }
        }
    }
    const ThemePalette& palette = palette_for(dark);
    if (lockup.state != LockupTexture::State::Loaded) {
        draw_brand_fallback(brand, palette.text, palette.muted);
        return;
    }
    const float available = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // The smaller of the width's and the height's scale wins. At one pixel per point, 200
    // available gives 200/896 = 0.223 against 96/340 = 0.282, so the lockup is about 200 by 76;
    // with 300 available the height decides and it is about 253 by 96.
    const float scale =
        std::min(available / LOCKUP_WIDTH, LOCKUP_MAX_HEIGHT * pixels_per_point() / LOCKUP_HEIGHT);
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(lockup.texture)),
                 ImVec2(LOCKUP_WIDTH * scale, LOCKUP_HEIGHT * scale));
    log_item("brand_lockup");
}

void draw_brand_fallback(const Brand& brand, ImU32 text, ImU32 muted) {
    animated_card(30 * pixels_per_point(), brand);
    ImGui::SameLine();
    // The group makes the two lines one item, so that both stand to the right of the mark. Without
    // it the tagline would start a new line below the mark.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    draw_brand_words(brand, text, muted);
    ImGui::PopStyleVar();
    ImGui::EndGroup();
}

void draw_brand_words(const Brand& brand, ImU32 text, ImU32 muted) {
    {
        // The block ends the semibold font before the tagline's font is set.
        ScopedFont font(FontFamily::Semibold, 16);
        text_in(brand.name, text);
    }
    ScopedFont font(FontFamily::Proportional, 11);
    text_in(brand.tagline, muted);
}

// ---- 3. The About section -------------------------------------------------------

void draw_about_heading(const Brand& brand, ImU32 muted) {
    {
        ScopedFont font(FontFamily::Semibold, 17);
        label_text("About");
    }
    text_in(fmt::format("{} {}", fmt::format("{} version", brand.name), build_version()), muted);
}

// Draws the heading, returns to the same top for the update control, then moves below the taller
// of the two. With left 10, 400 available and a stored width of 120, the control starts at 290. A
// control that changes its width is therefore placed by its old width for one frame.
void draw_about_header_row(const AboutSectionInput& in, bool& restart_request,
                           bool& check_request) {
    const float left = ImGui::GetCursorPosX();
    const float right = left + ImGui::GetContentRegionAvail().x;
    const float top = ImGui::GetCursorPosY();
    ImGui::BeginGroup();
    draw_about_heading(in.brand, in.muted);
    ImGui::EndGroup();
    const float bottom = ImGui::GetCursorPosY();

    // Right to left: the control's width is known after a first frame, so
    // it is measured in a throwaway group and kept in the window's storage.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID width_id = ImGui::GetID("about_update_width");
    const float width = storage->GetFloat(width_id, 0);
    ImGui::SetCursorPos(ImVec2(std::max(left, right - width), top));
    ImGui::BeginGroup();
    draw_update_control(in.update_job, in.installed_update, restart_request, in.muted,
                        check_request);
    ImGui::EndGroup();
    // Must follow EndGroup directly: the item measured is then the whole group, not the last
    // widget inside it.
    storage->SetFloat(width_id, ImGui::GetItemRectSize().x);
    ImGui::SetCursorPos(ImVec2(left, std::max(bottom, ImGui::GetCursorPosY())));
}

// The order of the settings is the order on screen, and unset ones leave no row. Setting only
// refers to the strings in contacts, while each AboutRow holds copies, so the rows may outlive
// contacts.
std::vector<AboutRow> about_rows(const AboutContacts& contacts) {
    struct Setting {
        const char* label;
        const std::string& value;
        const char* kind;
    };
    const Setting settings[] = {{"Company", contacts.company, ""},
                                {"Support email", contacts.support_email, "mailto"},
                                {"Support mobile", contacts.support_mobile, "tel"},
                                {"Website", contacts.website, "web"},
                                {"User manual", contacts.user_manual, "web"}};
    std::vector<AboutRow> rows;
    for (const Setting& s : settings) {
        if (s.value.empty()) continue;
        rows.push_back(AboutRow{s.label, s.value, contact_link_target(s.kind, s.value)});
    }
    return rows;
}

void draw_about_rows(const std::vector<AboutRow>& rows, ImU32 muted, const LinkOpener& open_link) {
    const ImU32 accent = palette_for().accent;
    for (const AboutRow& row : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        text_in(row.label, muted);
        ImGui::TableNextColumn();
        if (!row.link) {
            label_text(row.value);
            continue;
        }
        text_in(row.value, accent);
        // The hover and click tests ask about the item drawn last, so nothing may be drawn between
        // the text and them.
        if (ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
            const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
            ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, accent);
        }
        if (ImGui::IsItemClicked()) open_link(*row.link);
    }
}

void draw_about_section(const AboutSectionInput& in, bool& restart_request, bool& check_request,
                        const LinkOpener& open_link) {
    draw_about_header_row(in, restart_request, check_request);
    // An installed update takes precedence: its notice replaces the status text, even when that is
    // an error.
    if (in.installed_update) {
        ImGui::Dummy(ImVec2(0, 6));
        text_in(fmt::format("Version {} is installed. Restart to use it, or it starts next time.",
                            in.installed_update->version),
                in.good);
        if (!in.installed_update->notes.empty()) {
            ScopedFont font(FontFamily::Proportional, 12.5f);
            ImGui::PushTextWrapPos(0);
            text_in(in.installed_update->notes, in.muted);
            ImGui::PopTextWrapPos();
        }
    } else if (!in.update_status.empty()) {
        ImGui::Dummy(ImVec2(0, 6));
        text_in(in.update_status, in.update_status_is_error ? in.bad : in.muted);
    }

    const std::vector<AboutRow> rows = about_rows(in.contacts);
    // Leaves before the gap and the table, so that a build without contacts ends at the update
    // state.
    if (rows.empty()) return;
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(12, 4));
    // EndTable may only follow a BeginTable that returned true; the cell padding is popped either
    // way.
    if (ImGui::BeginTable("about_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
        draw_about_rows(rows, in.muted, open_link);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

}  // namespace qm
