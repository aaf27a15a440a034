/*
 * Turns one text message from a broker's page into a PageMessage and, for a delivered file, also
 * writes it to disk. The two entry functions at the end split off the keyword and hand the rest to
 * a parser for it. The parsers cut the rest into views on the message text, check them, and copy
 * what the result keeps into owning strings. A delivered file passes the field checks and then the
 * content checks before save_file runs, so a refused one leaves nothing on disk. Failures come
 * back as a Failed value with a readable text, not as a Result error.
 */
#include "browser/page_messages.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "brokers/zerodha_console/console_segments.h"
#include "import/funds_ledger.h"
#include "import/recognition.h"
#include "text/text.h"

namespace qm {

namespace {

// Bounds for the first year a back-office page names: 1 becomes 2000 and 9999 becomes 2100.
constexpr int32_t LOWEST_FIRST_YEAR = 2000;
constexpr int32_t HIGHEST_FIRST_YEAR = 2100;

PageMessage failed(std::string text) { return PageMessage{PageMessage::Failed{std::move(text)}}; }

PageMessage unexpected(std::string_view keyword) {
    return failed(fmt::format("unexpected message from the page: {}", keyword));
}

// The keyword and the rest after the first line feed.
std::pair<std::string_view, std::string_view> split_keyword(std::string_view text) {
    const size_t lf = text.find('\n');
    // A message without a line feed, such as a bare DONE, is all keyword and has an empty rest.
    if (lf == std::string_view::npos) return {text, {}};
    return {text.substr(0, lf), text.substr(lf + 1)};
}

// Takes digits with at most one leading plus, which is removed by hand because from_chars does not
// accept it. A minus sign, an inner space or a value above the 64-bit range gives none.
std::optional<uint64_t> parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !is_ascii_digits(text)) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A date written exactly as YYYY-MM-DD.
std::optional<Date> parse_period_date(std::string_view text) {
    // The length and both hyphens are fixed here, so 2024-4-1 is refused whatever parse_iso_date
    // would make of it.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    return parse_iso_date(text);
}

// Reads fy, from and to as three fields starting at first. A period comes back only when it passes
// the calendar check, so callers need not repeat it.
std::optional<DownloadPeriod> period_at(std::span<const std::string_view> fields, size_t first) {
    if (fields.size() < first + 3) return std::nullopt;
    const auto fy = parse_fy_field(fields[first]);
    const auto from = parse_period_date(fields[first + 1]);
    const auto to = parse_period_date(fields[first + 2]);
    if (!fy || !from || !to) return std::nullopt;
    // Years far outside the calendar's range cannot hold a valid period.
    if (*fy < -30000 || *fy > 30000) return std::nullopt;
    // With fy 2024, a period from 2024-04-01 to 2024-06-15 passes; one that ends on 2025-04-01 is
    // refused, since that day belongs to fy 2025.
    DownloadPeriod period{*from, *to, *fy};
    if (!is_valid_download_period(period)) return std::nullopt;
    return period;
}

// Writes bytes to a temporary file beside path and renames it over path,
// creating the folder first. The error is the system's text.
Result<void> save_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(ec.message());
    std::filesystem::path temp = path;
    // The temporary file, say a.csv.part for a.csv, sits in the target's own folder, so the rename
    // stays on one file system. Until the rename, an earlier file under the final name is
    // untouched.
    temp += ".part";
    std::FILE* out = std::fopen(temp.string().c_str(), "wb");
    if (out == nullptr) return fail(std::system_category().message(errno));
    // fwrite may only fill a buffer, so a full disk can show up as late as fclose. Both results
    // therefore decide whether the write worked.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Kept at once, because fclose may overwrite errno.
    const int write_error = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        const int error = !written ? write_error : errno;
        std::filesystem::remove(temp, ec);
        return fail(std::system_category().message(error));
    }
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // The text is taken before the clean-up, because remove reuses ec.
        const std::string message = ec.message();
        std::filesystem::remove(temp, ec);
        return fail(message);
    }
    return {};
}

// Sets the path in the message before writing, so the File returned names the place its bytes went
// to. The bytes also stay in the message after the save.
PageMessage save_file(PageMessage::File file, const std::filesystem::path& downloads_folder,
                      const std::string& name) {
    file.path = downloads_folder / name;
    if (auto saved = save_whole_file(file.path, file.bytes); !saved) {
        return failed(fmt::format("could not save {}: {}", file.path.string(), saved.error()));
    }
    return PageMessage{std::move(file)};
}

PageMessage parse_back_office_client(std::string_view rest, const BrokerDownloadProfile& profile) {
    const auto fields = split_page_message_fields(rest);
    // The splitter returns at least one field, so fields[0] exists even for an empty rest; the
    // empty text then fails the shape check.
    const std::string_view client = fields[0];
    if (!is_client_code_shape(client)) {
        return failed(fmt::format("bad client ID from the page: {}", client));
    }
    int32_t year = profile.default_first_year;
    if (fields.size() > 1) {
        // A missing or unreadable year is no failure: the profile's default stands.
        if (auto given = parse_fy_field(trim(fields[1]))) year = *given;
    }
    // The clamp comes after the choice, so it covers the profile's default as well as the page's
    // year.
    year = std::clamp(year, LOWEST_FIRST_YEAR, HIGHEST_FIRST_YEAR);
    return PageMessage{PageMessage::Client{std::string(client), year}};
}

// The fields are report, fy, from, to, client ID and payload. The label is built as soon as the
// report and period are known, so that later failures name the download they belong to.
PageMessage parse_back_office_file(std::string_view rest, const BrokerDownloadProfile& profile,
                                   const std::filesystem::path& downloads_folder) {
    // The limit makes the sixth field take all the remaining text, so line feeds inside the
    // payload do not split it.
    const auto fields = split_page_message_fields(rest, 6);
    const auto report = fields.size() < 6 ? std::nullopt : parse_download_report(fields[0]);
    // Read only when the report is known, which also means that all six fields are there.
    const auto period = report ? parse_download_period_fields(fields) : std::nullopt;
    if (!report || !period) return failed("malformed file message");
    const std::string label = download_job_label(*report, *period);
    const std::string_view client = fields[4];
    if (!is_client_code_shape(client)) return failed(fmt::format("{}: no client ID", label));
    auto bytes = profile.decode_payload(fields[5]);
    if (!bytes) return failed(fmt::format("{}: {}", label, bytes.error()));
    // Verification sees the decoded bytes, not the page's text, and its row count decides between
    // Empty and File.
    const auto rows = profile.verify_download(*report, client, *period, *bytes);
    if (!rows) return failed(fmt::format("{}: {}", label, rows.error()));
    // A file without rows is not saved; the result is the same as for an EMPTY message from the
    // page.
    if (*rows == 0) return PageMessage{PageMessage::Empty{*report, std::nullopt, *period}};
    // The first value is the path, which save_file fills in.
    PageMessage::File file{{},      std::move(*bytes),   *report, std::nullopt,
                           *period, std::string(client), *rows};
    // client points into the message text and not into file, so it stays valid whichever of the
    // move and the file_name call is evaluated first.
    return save_file(std::move(file), downloads_folder,
                     profile.file_name(*report, client, *period));
}

// The fields are report, segment, fy, from, to, client ID and CSV text. The CSV is kept as it
// came, with no decoding step as in the back-office path.
PageMessage parse_console_file(std::string_view rest,
                               const std::filesystem::path& downloads_folder) {
    const auto fields = split_page_message_fields(rest, 7);
    const auto report = fields.size() < 7 ? std::nullopt : parse_download_report(fields[0]);
    const auto period = report ? parse_console_period_fields(fields) : std::nullopt;
    if (!report || !period) return failed("malformed file message");
    const std::string_view segment = fields[1];
    const std::string label = console_job_label(*report, segment, *period);
    // The allowed segments depend on the report: a trade book may name any that
    // find_console_segment knows, a ledger only the two listed here.
    const bool segment_ok = *report == DownloadReport::Tradebook
                                ? find_console_segment(segment) != nullptr
                                : (segment == "EQ" || segment == "COM");
    if (!segment_ok) return failed(fmt::format("{}: unknown segment", label));
    const std::string_view client = fields[5];
    if (!is_client_code_shape(client)) {
        return failed(fmt::format("{}: the file names no client ID", label));
    }
    const std::string_view data = fields[6];
    // The report field alone does not prove what was delivered, so the text itself must look like
    // a trade book or parse as a ledger. The parsed ledger is dropped, as only its success matters
    // here.
    const bool content_ok = *report == DownloadReport::Tradebook
                                ? looks_like_zerodha_tradebook_csv(data)
                                : parse_zerodha_ledger_csv(data).has_value();
    if (!content_ok) return failed(fmt::format("{}: Console sent something else", label));
    // Unlike the back-office path, a file with zero rows is still saved here and reported as a
    // File.
    PageMessage::File file{{},
                           std::string(data),
                           *report,
                           std::string(segment),
                           *period,
                           std::string(client),
                           count_console_ledger_rows(data)};
    return save_file(std::move(file), downloads_folder,
                     console_download_file_name(*report, segment, client, *period));
}

PageMessage parse_counts(std::string_view rest) {
    const size_t lf = rest.find('\n');
    // Without a line feed lf is npos, and the whole text is taken as the segment.
    const std::string_view segment = rest.substr(0, lf);
    if (!find_console_segment(segment)) {
        return failed(fmt::format("unknown segment {}", segment));
    }
    std::string_view list = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
    // A year given twice keeps its last count: 2023=5,2023=7 ends with 7. A list without a valid
    // pair gives an empty map, not a failure.
    PageMessage::Counts counts{std::string(segment), {}};
    while (const auto pair = next_fy_count_pair(list)) counts.counts[pair->first] = pair->second;
    return PageMessage{std::move(counts)};
}

}  // namespace

// The fields are views into the caller's text and must not outlive it. A line feed at the end
// yields one more, empty field.
std::vector<std::string_view> split_page_message_fields(std::string_view rest,
                                                        std::optional<size_t> limit) {
    std::vector<std::string_view> fields;
    while (true) {
        // One place is held back for the push after the loop: with a limit of 2, three lines give
        // the first line and then the other two joined.
        if (limit && fields.size() + 1 >= *limit) break;
        const size_t lf = rest.find('\n');
        if (lf == std::string_view::npos) break;
        fields.push_back(rest.substr(0, lf));
        rest.remove_prefix(lf + 1);
    }
    fields.push_back(rest);
    return fields;
}

std::optional<DownloadReport> parse_download_report(std::string_view word) {
    if (word == "TRADEBOOK") return DownloadReport::Tradebook;
    if (word == "LEDGER") return DownloadReport::Ledger;
    return std::nullopt;
}

std::optional<int32_t> parse_fy_field(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !is_ascii_digits(text)) return std::nullopt;
    uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // The negative side reaches one further, 2147483648 against 2147483647, so the lowest 32-bit
    // year reads too. The negation is done in 64 bits because that value does not fit in 32.
    const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                   : std::numeric_limits<int32_t>::max();
    if (magnitude > static_cast<uint64_t>(limit)) return std::nullopt;
    const int64_t value =
        negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    return static_cast<int32_t>(value);
}

std::optional<DownloadPeriod> parse_download_period_fields(
    std::span<const std::string_view> fields) {
    return period_at(fields, 1);
}

// Console messages carry the segment in field 1, so the period starts one field later than in
// back-office messages.
std::optional<DownloadPeriod> parse_console_period_fields(
    std::span<const std::string_view> fields) {
    return period_at(fields, 2);
}

// Compares with ASCII ranges, so the result does not depend on the locale. No slash or dot passes,
// which keeps an accepted ID from adding a folder step to the file name built with it.
bool is_client_code_shape(std::string_view text) {
    if (text.size() < 4 || text.size() > 12) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

std::optional<std::pair<int32_t, uint64_t>> next_fy_count_pair(std::string_view& list) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view piece = list.substr(0, comma);
        // The list is shortened before the piece is judged, so a bad piece cannot stall the loop
        // and the next call resumes after the pair returned. For 2023=5,x,2024=7 the calls give
        // 2023 with 5, 2024 with 7, then none.
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        const size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        const auto year = parse_fy_field(trim(piece.substr(0, eq)));
        const auto count = parse_count(trim(piece.substr(eq + 1)));
        if (year && count) return std::pair{*year, *count};
    }
    return std::nullopt;
}

// Serves both Console reports, not only the ledger. An empty text splits into one piece, taken as
// the header, and so counts 0.
uint64_t count_console_ledger_rows(std::string_view text) {
    const auto lines = split_page_message_fields(text);
    uint64_t rows = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // Also drops the empty piece that follows a final line feed.
        if (trim(line).empty()) continue;
        if (line.starts_with("Opening Balance") || line.starts_with("Closing Balance")) continue;
        ++rows;
    }
    return rows;
}

// Keywords are matched exactly, case included. Console's SURVEYED and COUNTS are not known here
// and end in Failed like any other unknown word.
PageMessage parse_back_office_page_message(std::string_view text,
                                           const BrokerDownloadProfile& profile,
                                           const std::filesystem::path& downloads_folder) {
    const auto [keyword, rest] = split_keyword(text);
    if (keyword == "LOGGEDIN") return PageMessage{PageMessage::LoggedIn{}};
    if (keyword == "LOG") return PageMessage{PageMessage::Log{std::string(rest)}};
    if (keyword == "ERR") return failed(std::string(rest));
    if (keyword == "DONE") return PageMessage{PageMessage::Done{}};
    if (keyword == "CLIENT") return parse_back_office_client(rest, profile);
    if (keyword == "FILE") return parse_back_office_file(rest, profile, downloads_folder);
    if (keyword == "EMPTY") {
        const auto fields = split_page_message_fields(rest);
        const auto report = parse_download_report(fields[0]);
        const auto period = report ? parse_download_period_fields(fields) : std::nullopt;
        if (!report || !period) return failed("malformed EMPTY message");
        return PageMessage{PageMessage::Empty{*report, std::nullopt, *period}};
    }
    return unexpected(keyword);
}

// The counterpart for Console: it adds SURVEYED and COUNTS but has no LOGGEDIN, which ends in
// Failed.
PageMessage parse_console_page_message(std::string_view text,
                                       const std::filesystem::path& downloads_folder) {
    const auto [keyword, rest] = split_keyword(text);
    if (keyword == "LOG") return PageMessage{PageMessage::Log{std::string(rest)}};
    if (keyword == "ERR") return failed(std::string(rest));
    if (keyword == "DONE") return PageMessage{PageMessage::Done{}};
    if (keyword == "SURVEYED") return PageMessage{PageMessage::Surveyed{}};
    if (keyword == "CLIENT") {
        // Only the first line is the ID; anything after it is ignored, and no first year is read.
        const std::string_view client = rest.substr(0, rest.find('\n'));
        if (!is_client_code_shape(client)) {
            return failed(fmt::format("bad client ID from the page: {}", client));
        }
        return PageMessage{PageMessage::Client{std::string(client), std::nullopt}};
    }
    if (keyword == "FILE") return parse_console_file(rest, downloads_folder);
    if (keyword == "EMPTY") {
        const auto fields = split_page_message_fields(rest);
        const auto report = parse_download_report(fields[0]);
        const auto period = report ? parse_console_period_fields(fields) : std::nullopt;
        if (!report || !period || fields.size() < 2) return failed("malformed EMPTY message");
        return PageMessage{PageMessage::Empty{*report, std::string(fields[1]), *period}};
    }
    if (keyword == "COUNTS") return parse_counts(rest);
    return unexpected(keyword);
}

}  // namespace qm
