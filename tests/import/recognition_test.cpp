/*
 * Pins how an import file is recognised from its leading bytes and from its name. Probes built by
 * marker_ending_at put a marker's last byte exactly on the edge of a search window or one byte
 * past it, and hand-written probes cover letter case, blanks and the opening character. A second
 * test runs the predicates over files that belong to no format, and a third takes the displayed
 * name and the client code out of a path. The tests share no state and need no book.
 */
#include "import/recognition.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "import/file_name.h"

namespace qm {
namespace {

// head, then blanks, then marker, so that the marker's last byte is byte
// number `end` (1-based) of the file; then more text, so the file is always
// longer than any window.
std::string marker_ending_at(std::string_view head, std::string_view marker, size_t end) {
    std::string out(head);
    // The count is unsigned, so end must be at least the two lengths together, or it wraps to a
    // huge number and append throws. With a 17-byte head, the 13-byte "Ledger Report" and end 600,
    // 570 blanks go in and the marker fills bytes 588 to 600.
    out.append(end - head.size() - marker.size(), ' ');
    out += marker;
    out += "\n1,2,3\n4,5,6\n";
    out.append(700, 'z');
    return out;
}

using Predicate = std::function<bool(std::string_view)>;

struct Case {
    const char* name;
    // A std::function, so that plain functions and lambdas fit in the same table.
    Predicate test;
    std::string bytes;
    bool expected;
};

// These two fix the kind argument, which gives the two-argument Dhan test the one-argument shape
// of Predicate.
bool dhan_ledger(std::string_view b) { return is_dhan_report_of_kind(b, "ledger"); }
bool dhan_tradebook(std::string_view b) { return is_dhan_report_of_kind(b, "tradebook"); }

TEST(ImportRecognition, EachTestSeesItsMarkerOnlyInsideItsWindow) {
    // The quotes belong to the marker and no blank follows the colon: the match is on exact bytes,
    // as the "blank after colon" and "other case" rows show.
    const std::string dhan_ledger_marker = R"("dhan_report":"ledger")";
    const std::string fyers_json_marker = R"("report":"tradebook")";
    // The inside and outside rows of a pair differ by one byte, 600 against 601 for instance, so a
    // window that grows or shrinks by a single byte fails one of them. The CSV headings are found
    // in mixed case, while the JSON markers are not. A Dhan report must also open with a brace,
    // though white space, a UTF-8 no-break space included, may come before it.
    const Case cases[] = {
        {"pdf", looks_like_pdf, "%PDF-1.7\n", true},
        {"pdf three bytes", looks_like_pdf, "%PD", false},
        {"pdf lower case", looks_like_pdf, "%pdf-1.7", false},
        {"zip", has_zip_signature, std::string("PK\x03\x04rest", 8), true},
        {"zip short", has_zip_signature, "PK", false},

        {"fyers ledger inside", looks_like_fyers_ledger_report,
         marker_ending_at("CLIENT ID,XA1234\n", "Ledger Report", 600), true},
        {"fyers ledger outside", looks_like_fyers_ledger_report,
         marker_ending_at("CLIENT ID,XA1234\n", "Ledger Report", 601), false},
        {"fyers ledger one marker", looks_like_fyers_ledger_report, "Ledger Report\n", false},

        {"dhan ledger inside", dhan_ledger, marker_ending_at("\n\n \t{", dhan_ledger_marker, 200),
         true},
        {"dhan ledger outside", dhan_ledger, marker_ending_at("\n\n \t{", dhan_ledger_marker, 201),
         false},
        {"dhan ledger after no-break space", dhan_ledger, "\xC2\xA0{" + dhan_ledger_marker + "}",
         true},
        {"dhan ledger not an object", dhan_ledger, "[" + dhan_ledger_marker + "]", false},
        {"dhan ledger other case", dhan_ledger, R"({"dhan_report":"Ledger"})", false},
        {"dhan ledger blank after colon", dhan_ledger, R"({"dhan_report": "ledger"})", false},
        {"dhan tradebook is not ledger", dhan_ledger, R"({"dhan_report":"tradebook"})", false},
        {"dhan tradebook inside", dhan_tradebook,
         marker_ending_at("{", R"("dhan_report":"tradebook")", 200), true},
        {"dhan tradebook outside", dhan_tradebook,
         marker_ending_at("{", R"("dhan_report":"tradebook")", 201), false},

        {"zerodha tradebook inside", looks_like_zerodha_tradebook_csv,
         marker_ending_at("symbol,Trade_Date,ORDER_ID,", "trade_type", 400), true},
        {"zerodha tradebook outside", looks_like_zerodha_tradebook_csv,
         marker_ending_at("symbol,Trade_Date,ORDER_ID,", "trade_type", 401), false},

        {"fyers tradebook csv inside", looks_like_fyers_tradebook_csv,
         marker_ending_at("Order ID,Trade Price,", "TRADE TYPE", 400), true},
        {"fyers tradebook csv outside", looks_like_fyers_tradebook_csv,
         marker_ending_at("Order ID,Trade Price,", "TRADE TYPE", 401), false},

        {"fyers report csv inside", looks_like_fyers_report_csv,
         marker_ending_at("Tradebook Report\n", "Symbol Name", 600), true},
        {"fyers report csv outside", looks_like_fyers_report_csv,
         marker_ending_at("Tradebook Report\n", "Symbol Name", 601), false},

        {"fyers json inside", looks_like_fyers_tradebook_json,
         marker_ending_at(" {", fyers_json_marker, 600), true},
        {"fyers json outside", looks_like_fyers_tradebook_json,
         marker_ending_at(" {", fyers_json_marker, 601), false},
        {"fyers json upper case", looks_like_fyers_tradebook_json, R"({"REPORT":"TRADEBOOK"})",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.test(c.bytes), c.expected);
    }
}

TEST(ImportRecognition, EmptyAndUnrelatedFilesAnswerNoEverywhere) {
    // xlsx_has_sheet is tried only here; the lambda fixes the sheet name. It has to answer no,
    // rather than fail, on bytes that are not an archive.
    const Predicate all[] = {looks_like_pdf,
                             has_zip_signature,
                             looks_like_fyers_ledger_report,
                             dhan_ledger,
                             dhan_tradebook,
                             [](std::string_view b) { return xlsx_has_sheet(b, "Broking Ledger"); },
                             looks_like_zerodha_tradebook_csv,
                             looks_like_fyers_tradebook_csv,
                             looks_like_fyers_report_csv,
                             looks_like_fyers_tradebook_json};
    // The "{}" file has the opening brace of a JSON report but no marker, so the brace alone must
    // not be enough.
    const std::string files[] = {"", "date,amount\n2024-04-01,10\n", "{}", "\xFF\xFE\x00\x01"};
    for (const std::string& file : files) {
        for (size_t i = 0; i < std::size(all); ++i) {
            // A std::function has no name to print, so the trace gives its index in the array
            // above; PrintToString escapes the unprintable bytes.
            SCOPED_TRACE(testing::Message()
                         << "test " << i << " on " << testing::PrintToString(file));
            EXPECT_FALSE(all[i](file));
        }
    }
}

TEST(ImportRecognition, FileNameTextAndClientCode) {
    struct NameCase {
        std::string_view path, name;
        std::optional<std::string> code;
    };
    // Both slashes and backslashes end a folder name, and a path that ends in a separator or in
    // ".." has no file name. The code comes back in upper case, ab1234 as AB1234, and digits
    // alone, such as 2024, are not taken for one. A byte that is not valid UTF-8 shows as U+FFFD,
    // the three bytes EF BF BD.
    const NameCase cases[] = {
        {"/home/u/downloads/ledger-AB1234.csv", "ledger-AB1234.csv", "AB1234"},
        {"C:\\Users\\u\\FYERS_ledger_XA1234.csv", "FYERS_ledger_XA1234.csv", "XA1234"},
        {"ab1234 ledger 2024.csv", "ab1234 ledger 2024.csv", "AB1234"},
        {"ledger.csv", "ledger.csv", std::nullopt},
        {"x/AB12.CD34.csv", "AB12.CD34.csv", std::nullopt},  // the stem keeps a dot
        {"a/b/..", "", std::nullopt},
        {"/", "", std::nullopt},
        {"", "", std::nullopt},
        {"dir/bad\xFF.csv", "bad\xEF\xBF\xBD.csv", std::nullopt},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_name_text(c.path), c.name);
        EXPECT_EQ(client_code_from_file_name(c.path), c.code);
    }
}

}  // namespace
}  // namespace qm
