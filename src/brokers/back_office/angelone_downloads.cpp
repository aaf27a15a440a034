/*
 * Takes an Angel One workbook from base64 text to checked bytes, and builds the page scripts that
 * fetch it. Decoding, file naming and checking are reached through function pointers in one
 * constant profile, while the script builders are called with the service addresses. The check
 * narrows step by step, from the sheet's presence to the header's client and dates and then to the
 * rows, and its result is a row count. Each script is text in which values from C++ come first as
 * const declarations, and the embedded JavaScript after them uses those names.
 */
#include "brokers/back_office/angelone_downloads.h"

#include <fmt/format.h>

#include "brokers/angelone/angel_one_ledger.h"
#include "brokers/angelone/angel_one_report.h"
#include "brokers/angelone/angel_one_tradebook.h"
#include "brokers/xlsx/xlsx_reader.h"
#include "browser/page_script.h"
#include "import/recognition.h"
#include "text/text.h"

namespace qm::embedded {
extern const std::string_view angelone_login_check_js;
extern const std::string_view angelone_preamble_js;
extern const std::string_view angelone_client_job_js;
extern const std::string_view angelone_download_job_js;
// The Dhan and Fyers download scripts end with this same loop, so a change to it reaches all three
// brokers.
extern const std::string_view back_office_job_loop_js;
}  // namespace qm::embedded

namespace qm {

namespace {

constexpr const char* BAD_BASE64 = "the file came damaged (bad base64)";

// The 6-bit value of a base64 letter, or -1.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool is_base64_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string day_month_year(Date date) { return format_date(date, "%d-%m-%Y"); }

// Both end days belong to the period.
bool within(Date date, const DownloadPeriod& period) {
    return date >= period.from && date <= period.to;
}

}  // namespace

Result<std::string> decode_base64_payload(std::string_view data) {
    std::string out;
    // The division rounds down, so the extra 3 leaves room for the bytes of a last, incomplete
    // group.
    out.reserve(data.size() / 4 * 3 + 3);
    // Collects 6 bits per letter until four letters make 24 bits, which are three bytes. "TWFu"
    // has the values 19, 22, 5 and 46, which join to 0x4D616E and come out as "Man".
    uint32_t group = 0;
    int letters = 0;
    int padding = 0;
    for (char c : data) {
        if (is_base64_blank(c)) continue;
        // Padding is only counted, not matched to the number of letters: "TWE=" and "TWE" both
        // give "Ma". Blanks between two "=" do not matter, as they are skipped before this test.
        if (c == '=') {
            if (++padding > 2) return fail(BAD_BASE64);
            continue;
        }
        const int value = base64_value(c);
        // A letter after the padding is as bad as one outside the alphabet.
        if (value < 0 || padding > 0) return fail(BAD_BASE64);
        group = (group << 6) | static_cast<uint32_t>(value);
        if (++letters == 4) {
            out.push_back(static_cast<char>((group >> 16) & 0xFF));
            out.push_back(static_cast<char>((group >> 8) & 0xFF));
            out.push_back(static_cast<char>(group & 0xFF));
            group = 0;
            letters = 0;
        }
    }
    // Three letters hold 18 bits, two bytes and 2 spare bits that the shifts drop. For "TWE=" the
    // group is 79236: shifted by 10 it gives 77 ("M"), and by 2, cut to a byte, 97 ("a").
    if (letters == 3) {
        out.push_back(static_cast<char>((group >> 10) & 0xFF));
        out.push_back(static_cast<char>((group >> 2) & 0xFF));
    } else if (letters == 2) {
        // Two letters hold 12 bits, one byte and 4 spare bits: "TQ==" collects 1232, and 1232 >> 4
        // is 77, "M".
        out.push_back(static_cast<char>((group >> 4) & 0xFF));
    }
    return out;
}

std::string angelone_download_file_name(DownloadReport report, std::string_view client,
                                        const DownloadPeriod& period) {
    return fmt::format("{}-{}-{}.xlsx",
                       report == DownloadReport::Tradebook ? "tradebook" : "ledger", client,
                       download_period_file_tag(period));
}

std::optional<Date> angelone_accurate_till(std::string_view bytes) {
    const Result<XlsxSheet> sheet = open_angel_one_sheet(bytes, ANGEL_ONE_TRADEBOOK_SHEET);
    if (!sheet) return std::nullopt;
    for (const std::vector<std::string>& row : sheet->rows) {
        if (row.empty() || !trim(row[0]).starts_with("NOTE: DATA ACCURATE TILL")) continue;
        // The first note row decides. When it has no second cell the search ends here, without
        // trying later rows.
        if (row.size() < 2) return std::nullopt;
        return parse_xlsx_date_cell(trim(row[1]));
    }
    return std::nullopt;
}

Result<uint64_t> verify_angelone_download(DownloadReport report, std::string_view client,
                                          const DownloadPeriod& period, std::string_view bytes) {
    const bool ledger = report == DownloadReport::Ledger;
    // Looking for the sheet first gives a wrong kind of file its own message, before the header
    // reader can fail on it.
    if (!xlsx_has_sheet(bytes, ledger ? ANGEL_ONE_LEDGER_SHEET : ANGEL_ONE_TRADEBOOK_SHEET)) {
        return fail("Angel One sent something else");
    }
    const Result<AngelOneReportHeader> header = read_angel_one_report_header(bytes);
    if (!header) return fail(header.error());
    if (header->client_code != client) return fail("the file is for another client");
    // The start must match exactly, but the end may lie later. For a period ending 31-03-2025 a
    // header ending 05-04-2025 passes and one ending 30-03-2025 fails. Rows dated after the period
    // are still refused below.
    if (header->from != period.from || header->to < period.to) {
        return fail(fmt::format("Angel One answered for {} to {}; try again later",
                                day_month_year(header->from), day_month_year(header->to)));
    }
    if (ledger) {
        const auto lines = parse_angel_one_ledger(bytes);
        if (!lines) return fail(lines.error());
        uint64_t count = 0;
        for (const BrokerLedgerRow& line : *lines) {
            // Opening lines are passed over before the date tests, so one that is undated or dated
            // before the period does not fail the file.
            if (line.is_opening) continue;
            // A line without a date cannot be placed in the period.
            if (!line.date) {
                return fail(
                    fmt::format("Angel One answered with a ledger line without a date (line {})",
                                line.line_no));
            }
            if (!within(*line.date, period)) {
                return fail(fmt::format("Angel One answered with a ledger line of {}",
                                        day_month_year(*line.date)));
            }
            ++count;
        }
        return count;
    }
    // A missing or unreadable note gives no date, and the check then goes on to the trades. A note
    // naming the period's last day itself is enough.
    if (const std::optional<Date> till = angelone_accurate_till(bytes); till && *till < period.to) {
        return fail(fmt::format("Angel One's trades are complete only to {}; try again later",
                                day_month_year(*till)));
    }
    const auto trades = parse_angel_one_tradebook(bytes);
    if (!trades) return fail(trades.error());
    for (const TradeBookRow& trade : *trades) {
        if (!within(trade.trade_date, period)) {
            return fail(fmt::format("Angel One answered with a trade of {}",
                                    day_month_year(trade.trade_date)));
        }
    }
    // A trade book without fills is a success with 0 rows, not an error.
    return static_cast<uint64_t>(trades->size());
}

const BrokerDownloadProfile& angelone_download_profile() {
    // Built on the first call and kept until the program ends, so the pointer that
    // find_broker_automation stores in its table stays valid.
    static const BrokerDownloadProfile profile{
        .broker_code = "ANGELONE",
        .file_name = angelone_download_file_name,
        .decode_payload = decode_base64_payload,
        .verify_download = verify_angelone_download,
        .default_first_year = ANGELONE_DEFAULT_FIRST_YEAR,
    };
    return profile;
}

namespace {

// A service's root without its trailing slashes: the scripts add the
// service's path ("/v2/client/profile") to it.
std::string service_root(std::string root) {
    while (root.ends_with('/')) root.pop_back();
    // An empty root ends the loop at once and stays empty.
    return root;
}

std::string angelone_preamble() { return std::string(embedded::angelone_preamble_js); }

}  // namespace

std::string build_angelone_login_check(const BackOfficeAddresses& addresses) {
    // The embedded script goes in as an argument and not as part of the format string, because fmt
    // would read its braces as placeholders. The same holds for the other builders.
    return plain_page_script(fmt::format("const webHost = {};\n{}", js_string(addresses.start_host),
                                         embedded::angelone_login_check_js));
}

std::string build_angelone_client_script(const BackOfficeAddresses& addresses) {
    return wrap_page_script(
        angelone_preamble(),
        fmt::format("const profileApi = {};\nconst defaultFirstYear = {};\n{}",
                    js_string(service_root(addresses.profile_api)),
                    js_number(ANGELONE_DEFAULT_FIRST_YEAR), embedded::angelone_client_job_js));
}

std::string build_angelone_download_script(const BackOfficeAddresses& addresses,
                                           std::string_view client,
                                           std::span<const DownloadJob> jobs) {
    // The order matters: the constants come before the code that uses them, and the shared job
    // loop comes last, after the broker's own job code. The client goes through js_string, which
    // makes it a script literal, while download_jobs_js already returns a finished array.
    return wrap_page_script(
        angelone_preamble(),
        fmt::format("const postTradeApi = {};\nconst ledgerApi = {};\nconst clientId = {};\n"
                    "const jobs = {};\n{}\n{}",
                    js_string(service_root(addresses.post_trade_api)),
                    js_string(service_root(addresses.ledger_api)), js_string(client),
                    download_jobs_js(jobs), embedded::angelone_download_job_js,
                    embedded::back_office_job_loop_js));
}

}  // namespace qm
