/*
 * Finds or creates the folders for data and books, turns a book's name into a file name and lists
 * the books on disk. Paths flow one way: the data folder is resolved first, the books folder under
 * it, and both naming and listing start from the books folder. Two once flags keep the takeover of
 * an older folder and the move of older book files from running again in the same process. The
 * standard file-system calls that touch the disk take an error code instead of throwing, so a
 * failure shows up as a skipped entry or a path that may not exist.
 */
#include "db/book_files.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "db/database.h"
#include "platform/folders.h"
#include "text/text.h"

namespace qm {

namespace fs = std::filesystem;

namespace {

void create_folder(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
}

// An error while probing gives false, just like an absent path.
bool exists_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool is_letter_or_digit(UChar32 cp) {
    // The alphabetic property also covers the dependent vowel signs of Indic scripts, which are
    // marks rather than letters by category, so names in those scripts keep them.
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(cp)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER:
            return true;
        default:
            return false;
    }
}

bool has_legacy_book_ending(std::string_view name) {
    std::string lower = to_lower_ascii(name);
    // The three longer endings are SQLite's companion files. A write-ahead log can hold committed
    // data that is not yet in the main file, so it has to move along with its book.
    for (std::string_view ending : {".qmk", ".qmk-wal", ".qmk-shm", ".qmk-journal"}) {
        if (lower.ends_with(ending)) return true;
    }
    return false;
}

}  // namespace

fs::path init_data_folder(const fs::path& base) {
    fs::path target = base / DATA_FOLDER_NAME;
    if (!exists_quietly(target)) {
        for (const char* older : LEGACY_DATA_FOLDER_NAMES) {
            fs::path legacy = base / older;
            std::error_code ec;
            if (!fs::is_directory(legacy, ec)) continue;
            if (rename_no_replace(legacy, target)) break;
            // Could not take it over: keep using it where it is.
            return legacy;
        }
    }
    create_folder(target);
    return target;
}

fs::path resolve_data_folder() {
    if (auto chosen = env_var("QUILLMARSH_DATA")) {
        fs::path folder(*chosen);
        create_folder(folder);
        return folder;
    }
    static std::once_flag once;
    static fs::path folder;
    std::call_once(once, [] { folder = init_data_folder(app_data_base()); });
    return folder;
}

void move_legacy_book_files(const fs::path& data, const fs::path& books) {
    // Collect first: moving entries out of a folder while reading it may
    // make the listing skip or repeat some.
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::directory_iterator it(data, ec);
    // The increment that takes an error code is used because ++ would throw; an error ends the
    // loop with the candidates found so far.
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || !has_legacy_book_ending(name)) continue;
        std::error_code entry_ec;
        if (it->is_regular_file(entry_ec)) candidates.push_back(it->path());
    }
    for (const fs::path& from : candidates) {
        fs::path to = books / from.filename();
        if (exists_quietly(to)) continue;
        (void)rename_no_replace(from, to);
    }
}

fs::path resolve_books_folder() {
    fs::path data = resolve_data_folder();
    fs::path books = data / BOOKS_FOLDER_NAME;
    create_folder(books);
    static std::once_flag once;
    std::call_once(once, [&] { move_legacy_book_files(data, books); });
    return books;
}

std::string book_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size() + 4);
    int32_t i = 0;
    const auto length = static_cast<int32_t>(name.size());
    while (i < length) {
        int32_t start = i;
        UChar32 cp;
        // U8_NEXT moves i past one whole character and sets cp negative for malformed bytes, which
        // then become "_" without reaching the property lookups. For example, " R&D Ltd. " becomes
        // " R_D Ltd_ " here and "R_D Ltd_.qmk" after trimming.
        U8_NEXT(name.data(), i, length, cp);
        if (cp == '-' || cp == ' ' || (cp >= 0 && is_letter_or_digit(cp))) {
            out.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        } else {
            out.push_back('_');
        }
    }
    // Only the kept space can be white space at either end.
    size_t first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        out.clear();
    } else {
        out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    }
    return out + ".qmk";
}

fs::path book_path_for_name(std::string_view name) {
    return resolve_books_folder() / book_file_name(name);
}

std::vector<fs::path> list_book_paths() {
    std::vector<fs::path> paths;
    std::error_code ec;
    fs::directory_iterator it(resolve_books_folder(), ec);
    if (ec) return paths;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".qmk") paths.push_back(it->path());
    }
    // A directory is read in no particular order, so sorting is what keeps the list the same from
    // call to call.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<BookListEntry> list_books() {
    std::vector<BookListEntry> books;
    constexpr std::string_view query = "SELECT value FROM meta WHERE key=?1";
    for (fs::path& path : list_book_paths()) {
        auto db = Database::open(path, OPEN_READ_ONLY_FLAGS);
        if (!db) continue;
        auto name = db->query_one<std::string>(query, "name");
        // The first test catches a failed query, the second a query that found no row. A missing
        // PAN, in contrast, does not drop the book.
        if (!name || !*name) continue;
        auto pan = db->query_one<std::string>(query, "pan");
        std::string pan_text = pan && *pan ? std::move(**pan) : std::string();
        books.push_back(BookListEntry{std::move(path), std::move(**name), std::move(pan_text)});
    }
    return books;
}

}  // namespace qm
