// Damaged broker files through the one import entry: every kind of file the
// import reads is generated once, copies of it are damaged in fixed,
// repeatable ways (a seeded generator, never the clock), and each copy is
// imported into a book that already holds data. The import must return;
// when it refuses a copy, no table of the book may have changed and the
// message may not show the holder's PAN. What it makes of a copy it
// accepts is not checked here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "brokers/xlsx/xlsx_archive.h"
#include "db/book.h"
#include "engine/engine_test_support.h"
#include "import/import_entry.h"
#include "money/pan.h"
#include "support/angel_one_workbooks.h"
#include "support/book_builder.h"
#include "support/dhan_fixtures.h"
#include "support/fyers_ledger_fixtures.h"
#include "support/fyers_mcx_note.h"
#include "support/fyers_note.h"
#include "support/ledger_fixtures.h"
#include "support/pdf_writer.h"
#include "support/table_dump.h"
#include "support/temp_data_folder.h"
#include "support/trade_book_fixtures.h"
#include "support/xlsx_builder.h"
#include "support/zerodha_legacy_note.h"
#include "support/zerodha_note.h"
#include "text/text.h"

namespace qm {
namespace {

using test::dump_tables;
using test::TableDump;
using Rows = std::vector<std::string>;

constexpr std::string_view PAN = "ABCDE1234F";

// ---------------------------------------------------------------------------
// The book the damaged files are imported into
// ---------------------------------------------------------------------------

// A book holding a contract note, a funds ledger and a Fyers note trade, so
// that a refused import has rows of every common table to leave alone.
Book seeded_book() {
    Book book = test::make_book(test::book_request("Holder", false, std::string(PAN)));
    test::ZerodhaNoteSpec note = test::sample_cash_note();
    note.cn_no = "CNT-23/24-7000001";
    auto stored = import_broker_file(book, "CN_AB1234_seed.pdf", test::zerodha_note_pdf({note}));
    if (!stored) ADD_FAILURE() << "seed note: " << stored.error();
    auto ledger = import_broker_file(book, "ledger-AB1234-seed.csv",
                                     test::zerodha_ledger_csv(test::generated_zerodha_ledger(
                                         4, make_date(2024, 1, 2), make_date(2024, 1, 20))));
    if (!ledger) ADD_FAILURE() << "seed ledger: " << ledger.error();
    test::NoteTrade trade;
    trade.order_no = "24011500000001";
    trade.trade_no = "T1";
    test::add_contract_note_trade(book, trade);
    return book;
}

// The tables whose rows differ, or "" when the dumps are equal.
std::string changed_tables(const TableDump& before, const TableDump& after) {
    std::string changed;
    for (const auto& [table, rows] : after) {
        auto was = before.find(table);
        if (was == before.end() || was->second != rows) changed += table + " ";
    }
    for (const auto& [table, rows] : before) {
        if (!after.contains(table)) changed += table + "(dropped) ";
    }
    return changed;
}

// ---------------------------------------------------------------------------
// Damaged copies
// ---------------------------------------------------------------------------

struct Mutant {
    std::string what;
    std::string bytes;
};

// Field texts a damaged report may carry instead of the right one.
const std::vector<std::string>& junk_fields() {
    static const std::vector<std::string> junk = {
        "",
        "x",
        "-",
        "-0",
        "(5)",
        "1e999",
        "NaN",
        "null",
        "[]",
        "{}",
        "\"",
        "\"\"",
        "0.0000000001",
        "99999999999999999999999999",
        "9223372036854775807",
        "-9223372036854775808",
        std::string(400, '9'),
        "2024-02-30",
        "31/02/2024",
        "99 Zzz 2024",
        std::string("\xff\xfe", 2),
        std::string("\xe2\x82", 2),
        std::string("a\0b", 3),
        std::string(PAN),
    };
    return junk;
}

class Mutator {
  public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}

    // A position in [0, n); 0 for n == 0. mt19937's output is fixed by the
    // standard, so the copies are the same on every run.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }

    // Cut at 1/pieces, 2/pieces, ... of the file and a byte or a few from
    // either end, each followed by tail.
    void truncations(const std::string& valid, std::vector<Mutant>& out, std::string_view tail,
                     size_t pieces) {
        std::vector<size_t> at = {0, 1, valid.size() - 1, valid.size() - 9};
        for (size_t i = 1; i < pieces; ++i) at.push_back(valid.size() * i / pieces);
        for (size_t cut : at) {
            if (cut > valid.size()) continue;
            out.push_back({fmt::format("cut at {}{}", cut, tail.empty() ? "" : " + end marker"),
                           valid.substr(0, cut) + std::string(tail)});
        }
    }

    void flips(const std::string& valid, std::vector<Mutant>& out, int count) {
        for (int i = 0; i < count; ++i) {
            std::string bytes = valid;
            const size_t pos = below(bytes.size());
            const int bit = static_cast<int>(below(8));
            bytes[pos] = static_cast<char>(static_cast<unsigned char>(bytes[pos]) ^ (1u << bit));
            out.push_back({fmt::format("bit {} of byte {} flipped", bit, pos), std::move(bytes)});
        }
    }

    void deletions(const std::string& valid, std::vector<Mutant>& out, int count) {
        for (int i = 0; i < count; ++i) {
            std::string bytes = valid;
            const size_t pos = below(bytes.size());
            bytes.erase(pos, 1);
            out.push_back({fmt::format("byte {} deleted", pos), std::move(bytes)});
        }
    }

    // A line repeated right after itself, or dropped.
    void line_edits(const std::string& valid, std::vector<Mutant>& out, int count) {
        std::vector<size_t> starts = {0};
        for (size_t i = 0; i < valid.size(); ++i) {
            if (valid[i] == '\n' && i + 1 < valid.size()) starts.push_back(i + 1);
        }
        for (int i = 0; i < count; ++i) {
            const size_t n = below(starts.size());
            const size_t begin = starts[n];
            const size_t end = n + 1 < starts.size() ? starts[n + 1] : valid.size();
            const std::string line = valid.substr(begin, end - begin);
            std::string bytes = valid;
            if (i % 2 == 0) {
                bytes.insert(end, line.ends_with('\n') ? line : "\n" + line);
                out.push_back({fmt::format("line {} duplicated", n + 1), std::move(bytes)});
            } else {
                bytes.erase(begin, end - begin);
                out.push_back({fmt::format("line {} deleted", n + 1), std::move(bytes)});
            }
        }
    }

    // One field (a run between CSV or JSON punctuation) replaced by junk.
    void junk_replacements(const std::string& valid, std::vector<Mutant>& out, int count) {
        std::vector<std::pair<size_t, size_t>> fields;  // begin, length
        size_t begin = 0;
        for (size_t i = 0; i <= valid.size(); ++i) {
            if (i == valid.size() ||
                std::string_view(",:{}[]\r\n").find(valid[i]) != std::string_view::npos) {
                if (i > begin) fields.emplace_back(begin, i - begin);
                begin = i + 1;
            }
        }
        if (fields.empty()) return;
        const std::vector<std::string>& junk = junk_fields();
        for (int i = 0; i < count; ++i) {
            auto [at, length] = fields[below(fields.size())];
            // A JSON string mostly keeps its quotes, so that the document
            // still parses and the junk reaches the report's reader.
            if (length >= 2 && valid[at] == '"' && valid[at + length - 1] == '"' && i % 4 != 3) {
                at += 1;
                length -= 2;
            }
            const std::string& with = junk[static_cast<size_t>(i) % junk.size()];
            std::string bytes = valid;
            bytes.replace(at, length, with);
            out.push_back({fmt::format("field '{}' at {} replaced by junk {}",
                                       valid.substr(at, length), at, i % junk.size()),
                           std::move(bytes)});
        }
    }

  private:
    std::mt19937 rng_;
};

// Copies of a CSV or JSON report.
std::vector<Mutant> text_mutants(const std::string& valid, uint32_t seed) {
    Mutator m(seed);
    std::vector<Mutant> out;
    m.truncations(valid, out, "", 8);
    m.flips(valid, out, 6);
    m.deletions(valid, out, 4);
    m.line_edits(valid, out, 6);
    m.junk_replacements(valid, out, static_cast<int>(junk_fields().size()));
    return out;
}

// Copies of a PDF: cut short (also with the end-of-file marker put back,
// so that the copy gets past the check for an interrupted download and
// reaches the parser) and with bytes flipped or deleted. A locked file
// costs a key derivation per try, so it gets fewer.
std::vector<Mutant> pdf_mutants(const std::string& valid, uint32_t seed, bool locked) {
    Mutator m(seed);
    std::vector<Mutant> out;
    out.push_back({"cut in half", valid.substr(0, valid.size() / 2)});
    m.truncations(valid, out, "\n%%EOF\n", locked ? 3 : 8);
    m.flips(valid, out, locked ? 6 : 14);
    m.deletions(valid, out, locked ? 1 : 3);
    return out;
}

// The parts of a generated workbook, by name, in the order the builder
// writes them.
std::vector<std::pair<std::string, std::string>> workbook_parts(const std::string& xlsx) {
    std::vector<std::pair<std::string, std::string>> parts;
    auto archive = XlsxArchive::open(xlsx);
    if (!archive) {
        ADD_FAILURE() << archive.error();
        return parts;
    }
    for (const char* name :
         {"[Content_Types].xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
          "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml"}) {
        auto part = read_xlsx_entry(*archive, name);
        if (!part) ADD_FAILURE() << part.error();
        if (part && *part) parts.emplace_back(name, **part);
    }
    return parts;
}

// Copies of a workbook: the archive cut short or with bytes flipped, and
// well-formed archives around damaged XML (the ZIP checksums would refuse
// most damage inside the deflated parts before the XML is read).
std::vector<Mutant> xlsx_mutants(const std::string& valid, uint32_t seed) {
    Mutator m(seed);
    std::vector<Mutant> out;
    m.truncations(valid, out, "", 4);
    m.flips(valid, out, 8);
    const auto parts = workbook_parts(valid);
    for (size_t p = 0; p < parts.size(); ++p) {
        const bool table = parts[p].first.starts_with("xl/worksheets/") ||
                           parts[p].first == "xl/sharedStrings.xml";
        Mutator xml(seed + 1 + static_cast<uint32_t>(p));
        std::vector<Mutant> damaged;
        xml.truncations(parts[p].second, damaged, "", table ? 4 : 2);
        xml.flips(parts[p].second, damaged, table ? 8 : 2);
        xml.deletions(parts[p].second, damaged, table ? 4 : 1);
        if (table) xml.junk_replacements(parts[p].second, damaged, 12);
        for (Mutant& d : damaged) {
            auto entries = parts;
            entries[p].second = std::move(d.bytes);
            out.push_back({parts[p].first + ": " + d.what, test::build_zip(entries)});
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Importing the copies
// ---------------------------------------------------------------------------

struct BrokerFile {
    const char* kind;
    std::string path;
    std::string bytes;
    bool locked = false;  // a PDF that opens only with the PAN
};

enum class Format { Text, Pdf, Xlsx };

std::vector<Mutant> mutants_of(const BrokerFile& file, Format format, uint32_t seed) {
    switch (format) {
        case Format::Text:
            return text_mutants(file.bytes, seed);
        case Format::Pdf:
            return pdf_mutants(file.bytes, seed, file.locked);
        case Format::Xlsx:
            return xlsx_mutants(file.bytes, seed);
    }
    return {};
}

// Imports the valid file (it must read, or its copies damage nothing worth
// damaging), then every copy, into one seeded book.
void import_mutants(const BrokerFile& file, Format format, uint32_t seed) {
    SCOPED_TRACE(file.kind);
    test::TempDataFolder folder;
    Book book = seeded_book();
    auto valid = import_broker_file(book, file.path, file.bytes);
    ASSERT_TRUE(valid) << valid.error();
    ASSERT_GT(valid->added, 0);
    // One dump per import: the one after a copy is the one before the next.
    TableDump current = dump_tables(book);
    for (const Mutant& mutant : mutants_of(file, format, seed)) {
        auto outcome = import_broker_file(book, file.path, mutant.bytes);
        TableDump after = dump_tables(book);
        if (!outcome) {
            EXPECT_EQ(changed_tables(current, after), "")
                << mutant.what << " was refused (" << mask_pan_in_text(outcome.error(), PAN)
                << ") but changed the book";
            EXPECT_EQ(to_upper_ascii(outcome.error()).find(PAN), std::string::npos)
                << mutant.what << ": " << mask_pan_in_text(outcome.error(), PAN);
        }
        current = std::move(after);
    }
}

std::string locked(const std::string& pdf) {
    auto out = test::encrypt_pdf(pdf, std::string(PAN), "broker-owner", test::PdfCipher::Aes256);
    if (!out) ADD_FAILURE() << out.error();
    return out.value_or("");
}

TEST(MalformedFiles, ContractNotePdfs) {
    const BrokerFile files[] = {
        {"Zerodha note", "CN_AB1234_2024-03-31.pdf",
         test::zerodha_note_pdf({test::sample_cash_note()})},
        {"Zerodha note locked with the PAN", "CN_AB1234_2024-03-31.pdf",
         locked(test::zerodha_note_pdf({test::sample_cash_note()})), true},
        {"Zerodha note, older layout", "CN_20190614.pdf",
         test::zerodha_legacy_note_pdf({test::sample_legacy_note()})},
        {"Fyers note", "CN_XX9999_APR.pdf", test::fyers_note_pdf(test::sample_fyers_note(false))},
        {"Fyers note with an annexure", "CN_XX9999_APR.pdf",
         test::fyers_note_pdf(test::sample_fyers_note(true))},
        {"Fyers commodity note", "AB1234_20241219.pdf",
         test::fyers_mcx_note_pdf(test::sample_fyers_mcx_note())},
    };
    uint32_t seed = 101;
    for (const BrokerFile& file : files) import_mutants(file, Format::Pdf, seed++);
}

std::vector<test::FyersJsonFill> fyers_json_fills() {
    test::FyersJsonFill sell;
    sell.trade_number = "\"T2\"";
    sell.transaction_type = "\"SELL\"";
    sell.trade_price = "1510.25";
    sell.trade_date_time = "1705301100000";
    return {test::FyersJsonFill{}, sell};
}

std::vector<test::DhanTrade> dhan_trades() {
    test::DhanTrade sell;
    sell.buy_sell_ind = "\"S\"";
    sell.trade_price = "1510.75";
    sell.exchange_trade_number = "\"50002\"";
    sell.order_no = "\"1124040500002\"";
    return {test::DhanTrade{}, sell, test::dhan_nifty_contract("2024-04-25", "\"CALL\"", "60001")};
}

std::vector<test::DhanLedgerEntry> dhan_ledger_entries() {
    test::DhanLedgerEntry opening;
    opening.narration = "\"OPENING BALANCE\"";
    opening.voucherdate = "\"Apr 01, 2024\"";
    opening.credit = "1000";
    opening.runbal = "1000";
    test::DhanLedgerEntry deposit;
    deposit.runbal = "6000.00";
    test::DhanLedgerEntry trades;
    trades.narration = "\"TRADES EXECUTED\"";
    trades.narration_description = "\"NSE F&O 12-04-2024\"";
    trades.voucherdate = "\"Apr 12, 2024\"";
    trades.exchange = "\"NSE_FNO\"";
    trades.debit = "312.40";
    trades.credit = "0";
    trades.runbal = "5687.60";
    return {trades, deposit, opening};
}

TEST(MalformedFiles, TradeBooks) {
    test::FyersFill fyers_sell;
    fyers_sell.trade_type = "SELL";
    fyers_sell.price = "1510.25";
    fyers_sell.order_id = "24011500000002";
    test::FyersReportFill report_sell;
    report_sell.side = "Sell";
    report_sell.order_id = "1000000000000002";
    const BrokerFile files[] = {
        {"Zerodha trade book", "tradebook-AB1234-FO.csv",
         test::zerodha_tradebook_csv(test::zerodha_fo_fills(6))},
        {"Fyers trade book", "tradebook-XA1234.csv",
         test::fyers_tradebook_csv({test::FyersFill{}, fyers_sell})},
        {"Fyers tradebook report", "tradebook_report.csv",
         test::fyers_tradebook_report({"Tradebook Report", "Client ID,XA1234"},
                                      {test::FyersReportFill{}, report_sell})},
        {"Fyers JSON trade book", "tradebook-XA1234.json",
         test::fyers_tradebook_json(fyers_json_fills())},
        {"Dhan trade book", "tradebook_2024.json", test::dhan_tradebook_report(dhan_trades())},
    };
    uint32_t seed = 201;
    for (const BrokerFile& file : files) import_mutants(file, Format::Text, seed++);
}

TEST(MalformedFiles, FundsLedgers) {
    const BrokerFile files[] = {
        {"Zerodha ledger", "ledger-AB1234.csv",
         test::zerodha_ledger_csv(
             test::generated_zerodha_ledger(6, make_date(2024, 4, 2), make_date(2024, 4, 30)))},
        {"Fyers ledger", "ledger_XY12345.csv",
         test::fyers_ledger_report(test::fyers_ledger_heading(),
                                   test::fyers_ledger_sample_lines())},
        {"Dhan ledger", "ledger_2024.json", test::dhan_ledger_report(dhan_ledger_entries())},
    };
    uint32_t seed = 301;
    for (const BrokerFile& file : files) import_mutants(file, Format::Text, seed++);
}

TEST(MalformedFiles, AngelOneWorkbooks) {
    test::AngelOneFill option;
    option.scrip = "NIFTY OPTIDX APR 25 2024 22500.00 CE";
    option.segment = "NSE FUTURES & OPTIONS";
    option.exchange = "NFO";
    option.quantity = "50";
    option.trade_id = "5002";
    option.date = "45400";
    test::AngelOneLedgerLine payout;
    payout.transaction = "Funds withdrawn";
    payout.credit = "";
    payout.debit = "200";
    payout.balance = "1300";
    const BrokerFile files[] = {
        {"Angel One trade book", "trades.xlsx",
         test::build_xlsx({test::angel_one_sheet(
             "TradesAndCharges", test::angel_one_trade_rows({test::AngelOneFill{}, option}))})},
        {"Angel One ledger", "AB12345_ledger.xlsx",
         test::build_xlsx({test::angel_one_sheet(
             "Broking Ledger",
             test::angel_one_ledger_rows("1000", "1300", {test::AngelOneLedgerLine{}, payout}))})},
    };
    uint32_t seed = 401;
    for (const BrokerFile& file : files) import_mutants(file, Format::Xlsx, seed++);
}

// A reader quotes the field it cannot read, and the holder's PAN may stand
// in any field of a report: the message shows it masked, in the case the
// reader gave it.
TEST(MalformedFiles, PanQuotedFromAFieldIsMasked) {
    test::TempDataFolder folder;
    Book book = seeded_book();
    test::FyersReportFill side;
    side.side = std::string(PAN);
    test::ZerodhaFill trade_type;
    trade_type.trade_type = std::string(PAN);
    test::ZerodhaLedgerLine amount{"Funds added", "2024-04-02", "NSE-EQ", "Bank Receipts",
                                   "0.00",        "Abcde1234f", "100.00"};
    struct Case {
        const char* what;
        const char* path;
        std::string bytes;
        const char* error;
    };
    const Case cases[] = {
        {"side of a Fyers tradebook report", "tradebook_report.csv",
         test::fyers_tradebook_report({"Tradebook Report", "Client ID,XA1234"}, {side}),
         "line 4: unknown side 'abcdeXXXXf'"},
        {"trade type of a Zerodha trade book", "tradebook-AB1234-EQ.csv",
         test::zerodha_tradebook_csv({trade_type}), "line 2: unknown trade_type 'abcdeXXXXf'"},
        {"credit of a Zerodha ledger", "ledger-AB1234.csv", test::zerodha_ledger_csv({amount}),
         "line 2: bad amount AbcdeXXXXf"},
    };
    const TableDump before = dump_tables(book);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = import_broker_file(book, c.path, c.bytes);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.error);
    }
    EXPECT_EQ(changed_tables(before, dump_tables(book)), "");
}

}  // namespace
}  // namespace qm
