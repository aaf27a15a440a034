/*
 * Turns the brand's logo into a PNG icon, composes a Desktop Entry that points at it, and replaces
 * the launchers that exist with one under the brand's name. run_shortcuts_job drives the rest: it
 * reads the recorded brand, writes the icon, builds one entry text for all folders, then looks in
 * each folder for launchers under the installer's name or the recorded one. The record is saved
 * last, and only when no launcher write failed. Resizing works one axis at a time from precomputed
 * weights, and the two next_ functions shrink the caller's span so that a repeated call goes on
 * where the last one stopped.
 */
#include "shortcuts/launchers.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "platform/atomic_write.h"

namespace qm {

namespace fs = std::filesystem;

// ---- The icon ---------------------------------------------------------------

namespace {

// The product sinc(x) * sinc(x / 3), written as one fraction. It dips below zero between the
// lobes: at x = 1.5 it is 3 * -1 * 1 / 22.2, about -0.135. Resized values can therefore fall
// outside 0 to 255.
double lanczos3(double x) {
    constexpr double A = 3;
    x = std::abs(x);
    // At 0 the fraction would be 0 / 0; its limit is 1.
    if (x < 1e-9) return 1;
    if (x >= A) return 0;
    const double px = M_PI * x;
    return A * std::sin(px) * std::sin(px / A) / (px * px);
}

// For every output position along one axis, the input positions and their
// normalised weights.
struct Tap {
    // May be negative, and first plus the weight count may pass the input's end; the reader of the
    // taps clamps each index.
    int first = 0;
    std::vector<double> weights;
};

std::vector<Tap> lanczos_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double stretch = std::max(scale, 1.0);  // widen the filter when shrinking
    const double support = 3 * stretch;
    std::vector<Tap> taps(static_cast<size_t>(out_size));
    for (int o = 0; o < out_size; ++o) {
        // Pixels are matched by their centres, hence the half added and taken off; without it the
        // image would shift.
        const double centre = (o + 0.5) * scale - 0.5;
        // The + 1 here and the - 1 below keep only inputs strictly closer than support, as the
        // filter is 0 from there on.
        const int first = static_cast<int>(std::floor(centre - support)) + 1;
        const int last = static_cast<int>(std::ceil(centre + support)) - 1;
        Tap& tap = taps[static_cast<size_t>(o)];
        tap.first = first;
        double sum = 0;
        for (int i = first; i <= last; ++i) {
            const double w = lanczos3((i - centre) / stretch);
            tap.weights.push_back(w);
            sum += w;
        }
        // The sampled weights do not add up to exactly 1; dividing by their sum keeps a flat area
        // at its own value.
        if (sum != 0) {
            for (double& w : tap.weights) w /= sum;
        }
    }
    return taps;
}

// Rounds first, then clamps, so an overshoot such as 260 becomes 255 instead of wrapping to 4.
uint8_t to_byte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

std::optional<std::string> encode_png(const RgbaImage& image) {
    std::string bytes;
    auto append = [](void* out, void* data, int size) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                               static_cast<size_t>(size));
    };
    // Four channels, with rows packed without padding, so the stride is width * 4. A return of 0
    // is the library's failure.
    if (stbi_write_png_to_func(append, &bytes, image.width, image.height, 4, image.pixels.data(),
                               image.width * 4) == 0) {
        return std::nullopt;
    }
    return bytes;
}

}  // namespace

RgbaImage resize_lanczos3(const RgbaImage& logo, int width, int height) {
    if (logo.empty() || width < 1 || height < 1) return {};
    const auto clamp_index = [](int i, int size) { return std::clamp(i, 0, size - 1); };
    // Rows first, into doubles, then columns.
    const std::vector<Tap> across = lanczos_taps(logo.width, width);
    // New width but old height. Doubles hold the values below 0 and above 255 between the passes,
    // so rounding and clamping happen once, at the end.
    std::vector<double> rows(static_cast<size_t>(width) * logo.height * 4);
    for (int y = 0; y < logo.height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Tap& tap = across[static_cast<size_t>(x)];
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                for (size_t k = 0; k < tap.weights.size(); ++k) {
                    // A tap beyond the border reads the border pixel again, so the weights still
                    // sum to 1 there.
                    const int sx = clamp_index(tap.first + static_cast<int>(k), logo.width);
                    v += tap.weights[k] *
                         logo.pixels[(static_cast<size_t>(y) * logo.width + sx) * 4 + c];
                }
                rows[(static_cast<size_t>(y) * width + x) * 4 + c] = v;
            }
        }
    }
    const std::vector<Tap> down = lanczos_taps(logo.height, height);
    RgbaImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const Tap& tap = down[static_cast<size_t>(y)];
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                double v = 0;
                for (size_t k = 0; k < tap.weights.size(); ++k) {
                    const int sy = clamp_index(tap.first + static_cast<int>(k), logo.height);
                    v += tap.weights[k] * rows[(static_cast<size_t>(sy) * width + x) * 4 + c];
                }
                out.pixels[(static_cast<size_t>(y) * width + x) * 4 + c] = to_byte(v);
            }
        }
    }
    return out;
}

std::optional<BrandIconEntry> next_brand_icon_entry(const RgbaImage& logo,
                                                    std::span<const int>& sizes) {
    while (!sizes.empty()) {
        const int size = sizes.front();
        // Taken before anything is tried, so a size that fails is passed over and the walk must
        // end.
        sizes = sizes.subspan(1);
        if (logo.empty()) continue;
        const bool exact = logo.width == size && logo.height == size;
        const RgbaImage image = exact ? logo : resize_lanczos3(logo, size, size);
        if (image.empty()) continue;
        if (auto png = encode_png(image)) return BrandIconEntry{size, std::move(*png)};
    }
    return std::nullopt;
}

// ---- Launcher files ---------------------------------------------------------

std::optional<fs::path> next_existing_shortcut(const fs::path& folder,
                                               std::span<const std::string>& names) {
    while (!names.empty()) {
        fs::path candidate = folder / (names.front() + ".desktop");
        names = names.subspan(1);
        std::error_code ec;
        // symlink_status looks at the link itself, so a launcher that is a dangling link still
        // counts as existing. A failed lookup counts as absent.
        if (fs::exists(fs::symlink_status(candidate, ec))) return candidate;
    }
    return std::nullopt;
}

namespace {

// A string value: backslash, line feed, tab and carriage return escaped,
// and a leading space kept as "\s".
std::string escape_value(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                // Only the first character needs this, since readers drop blanks right after the
                // equals sign.
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One argument of Exec: in double quotes, with ", `, $ and \ escaped by a
// backslash, and % doubled (the format's field codes).
std::string quote_exec_argument(std::string_view argument) {
    std::string out = "\"";
    for (char c : argument) {
        // This is the first of two layers: desktop_entry_text passes the result through
        // escape_value, which doubles these backslashes. A folder a$b becomes a\$b here and a\\$b
        // in the file.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

}  // namespace

std::string desktop_entry_text(std::string_view name, const fs::path& program,
                               const std::optional<fs::path>& icon) {
    // A bare program name has no parent, and an empty Path value is avoided by naming the current
    // folder.
    const fs::path folder = program.has_parent_path() ? program.parent_path() : fs::path(".");
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + escape_value(name) + "\n";
    text += "Exec=" + escape_value(quote_exec_argument(program.string())) + "\n";
    text += "Path=" + escape_value(folder.string()) + "\n";
    if (icon) text += "Icon=" + escape_value(icon->string()) + "\n";
    text += "Terminal=false\n";
    return text;
}

Status save_shortcut_brand(const ShortcutBrand& brand) {
    nlohmann::ordered_json json;
    json["name"] = brand.name;
    json["icon"] = brand.icon;
    // Text that is not UTF-8 would make dump throw; it is written with
    // replacement characters instead.
    return write_file_atomically(
        shortcuts_file_path(),
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// ---- The refresh ------------------------------------------------------------

namespace {

// brand.png from the logo; its path, or none when there is no logo, it does
// not decode, no size can be made or the file cannot be written.
std::optional<fs::path> write_brand_icon(std::string_view logo_png) {
    if (logo_png.empty()) return std::nullopt;
    const RgbaImage logo = decode_png(logo_png);
    if (logo.empty()) return std::nullopt;
    std::span<const int> sizes(BRAND_ICON_SIZES);
    std::optional<BrandIconEntry> largest;
    while (auto entry = next_brand_icon_entry(logo, sizes)) {
        // Only the 256 entry is kept; if that size fails, the result is none even when smaller
        // ones were made.
        if (entry->size == 256) largest = std::move(entry);
    }
    if (!largest) return std::nullopt;
    // Made absolute because a relative Icon value would be looked up as an icon theme name.
    const fs::path path = fs::absolute(shortcut_icon_path());
    if (!write_file_atomically(path, largest->png)) return std::nullopt;
    return path;
}

}  // namespace

void run_shortcuts_job(const ShortcutJob& job) {
    const ShortcutBrand recorded = load_shortcut_brand();
    const bool icon_changed = recorded.icon != job.icon_hash;
    const std::optional<fs::path> icon = write_brand_icon(job.logo_png);

    // The recorded name comes from a file: made safe before it becomes a path.
    std::vector<std::string> names = {std::string(INSTALLER_SHORTCUT_NAME)};
    // Equal names are listed once. Otherwise one file would be found twice, and the
    // single-launcher test below would never hold for it.
    if (std::string old_name = sanitize_shortcut_name(recorded.name); old_name != names.front()) {
        names.push_back(std::move(old_name));
    }
    const std::string entry = desktop_entry_text(job.name, job.program_path, icon);

    bool ok = true;
    for (const fs::path& folder : shortcut_folders()) {
        std::vector<fs::path> existing;
        // A new span for each folder, because the walk uses it up.
        std::span<const std::string> left(names);
        while (auto found = next_existing_shortcut(folder, left)) existing.push_back(*found);
        const fs::path target = folder / (job.name + ".desktop");
        if (existing.empty()) continue;
        // Nothing to do when the one launcher found already has the target name and the logo's
        // hash matches the record.
        if (existing.size() == 1 && existing.front() == target && !icon_changed) continue;

        std::error_code ignored;
        for (const fs::path& file : existing) fs::remove(file, ignored);
        // The execute bits are set because some desktops refuse to start a launcher on the desktop
        // without them.
        if (!write_file_atomically(target, entry, fs::perms(0755))) ok = false;
    }
    // A failed launcher keeps the old record, so the next start tries again.
    if (ok) (void)save_shortcut_brand({job.name, job.icon_hash});
}

}  // namespace qm
