// The text messages the injected page scripts post back: one keyword line,
// then fields separated by single line feeds. Each broker family accepts a
// fixed set of keywords; a delivered file is decoded, checked, counted and
// saved under the downloads folder before the session sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "browser/download_period.h"
#include "browser/download_profile.h"
#include "result.h"

namespace qm {

struct PageMessage {
    struct LoggedIn {
        bool operator==(const LoggedIn&) const = default;
    };
    struct Log {
        std::string text;
        bool operator==(const Log&) const = default;
    };
    // An ERR message, or any parse, check or save failure.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    struct Client {
        std::string client_id;
        std::optional<int32_t> first_year;  // back-office brokers only
        bool operator==(const Client&) const = default;
    };
    struct File {
        std::filesystem::path path;
        std::string bytes;
        DownloadReport report = DownloadReport::Tradebook;
        std::optional<std::string> segment;  // Console only
        DownloadPeriod period;
        std::string client_id;
        uint64_t rows = 0;
        bool operator==(const File&) const = default;
    };
    struct Empty {
        DownloadReport report = DownloadReport::Tradebook;
        std::optional<std::string> segment;  // Console only
        DownloadPeriod period;
        bool operator==(const Empty&) const = default;
    };
    struct Counts {
        std::string segment;
        std::map<int32_t, uint64_t> counts;  // financial year -> trades
        bool operator==(const Counts&) const = default;
    };
    struct Surveyed {
        bool operator==(const Surveyed&) const = default;
    };
    struct Done {
        bool operator==(const Done&) const = default;
    };

    std::variant<LoggedIn, Log, Failed, Client, File, Empty, Counts, Surveyed, Done> value;
    bool operator==(const PageMessage&) const = default;
};

// The fields of rest split at line feeds; with a limit, at most that many,
// the last keeping all the remaining text.
std::vector<std::string_view> split_page_message_fields(std::string_view rest,
                                                        std::optional<size_t> limit = {});

// "TRADEBOOK" or "LEDGER", exactly.
std::optional<DownloadReport> parse_download_report(std::string_view word);

// A decimal 32-bit year with an optional leading "+" or "-"; untrimmed.
std::optional<int32_t> parse_fy_field(std::string_view text);

// fy, from and to at fields 1 to 3 (back office) or 2 to 4 (Console); none
// when a field is missing or malformed or the period leaves the year.
std::optional<DownloadPeriod> parse_download_period_fields(
    std::span<const std::string_view> fields);
std::optional<DownloadPeriod> parse_console_period_fields(std::span<const std::string_view> fields);

// 4 to 12 ASCII letters or digits.
bool is_client_code_shape(std::string_view text);

// Takes the next valid "year=count" pair off the front of a COUNTS list
// (pairs separated by ","), skipping invalid pieces; none at the end.
std::optional<std::pair<int32_t, uint64_t>> next_fy_count_pair(std::string_view& list);

// The rows of a Console CSV: every line after the header that is not blank
// and is not an opening or closing balance.
uint64_t count_console_ledger_rows(std::string_view text);

// A message of a back-office broker's page (FYERS, DHAN, ANGELONE).
PageMessage parse_back_office_page_message(std::string_view text,
                                           const BrokerDownloadProfile& profile,
                                           const std::filesystem::path& downloads_folder);

// A message of the Zerodha Console page.
PageMessage parse_console_page_message(std::string_view text,
                                       const std::filesystem::path& downloads_folder);

}  // namespace qm
