// The treasury-bill ISIN map read through the symbol indexes, and the
// mutual-fund entries and ledger lines read as they lie and put in order
// in memory, against the readers they replaced (every distinct symbol and
// ISIN pair of both tables; SQLite's ORDER BY date, id): the same map,
// entries and lines on a table of books, from empty to the five-year kit
// with bills and fund lines added.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "db/column_reader.h"
#include "engine/engine_test_support.h"
#include "engine/ledger_loading.h"
#include "engine/ledger_matching.h"
#include "engine/rebuild_context.h"
#include "gsec/tbill.h"
#include "support/book_builder.h"
#include "support/five_year_book.h"
#include "support/temp_data_folder.h"
#include "text/text.h"

namespace qm {
namespace {

using IsinMap = std::map<std::string, std::string, std::less<>>;
using FundEntries = std::map<int64_t, std::vector<std::tuple<Paise, Date, int64_t>>>;

IsinMap isin_map_as_before(Book& book) {
    auto st = book.db.prepare(
        "SELECT symbol, isin FROM tradebook WHERE isin<>'' UNION SELECT symbol, isin FROM trades "
        "WHERE isin<>''");
    IsinMap map;
    while (st->step()) {
        auto pair = map_symbol_isin_row(*st);
        if (!pair || !parse_tbill_symbol(pair->first)) continue;
        map.try_emplace(normalise_gsec_symbol(pair->first), pair->second);
    }
    EXPECT_TRUE(st->status());
    return map;
}

FundEntries fund_entries_as_before(Book& book) {
    auto st = book.db.prepare(
        "SELECT broker_account_id, date, cost_center, vtype, credit - debit, id FROM "
        "broker_ledger WHERE is_opening=0 AND date IS NOT NULL ORDER BY date, id");
    FundEntries entries;
    while (st->step()) {
        ColumnReader col(*st);
        const int64_t account = col.int64(0);
        const std::string date_text = col.text(1);
        const std::string cost_center = col.text(2);
        const std::string vtype = to_lower_unicode(col.text(3));
        const Paise amount = col.int64(4);
        const int64_t id = col.int64(5);
        if (!col.ok() || amount == 0) continue;
        if (vtype.find("bank receipt") != std::string::npos ||
            vtype.find("bank payment") != std::string::npos) {
            continue;
        }
        if (segment_of_cost_center(cost_center) != Segment::Mf) continue;
        auto date = parse_iso_date(date_text);
        if (!date) continue;
        entries[account].emplace_back(amount, *date, id);
    }
    EXPECT_TRUE(st->status());
    return entries;
}

// Every field of the ledger lines, in the order read.
using LineFields =
    std::vector<std::tuple<int64_t, int64_t, int64_t, Date, std::string, std::string, std::string,
                           Paise, std::string>>;

LineFields fields_of(const std::vector<LedgerLine>& lines) {
    LineFields out;
    for (const LedgerLine& l : lines) {
        out.emplace_back(l.line_id, l.broker_account_id, l.ledger_account_id, l.date, l.particulars,
                         l.cost_center, l.vtype, l.amount, l.broker_label);
    }
    return out;
}

std::vector<LedgerLine> ledger_lines_as_before(Book& book) {
    auto st = book.db.prepare(
        "SELECT b.broker_account_id, ba.account_id, b.date, b.particulars, b.cost_center, "
        "b.vtype, b.credit - b.debit, b.id, ba.broker||' '||ba.client_code FROM broker_ledger b "
        "JOIN broker_accounts ba ON ba.id=b.broker_account_id WHERE b.is_opening=0 AND b.date "
        "IS NOT NULL ORDER BY b.date, b.id");
    std::vector<LedgerLine> lines;
    while (st->step()) {
        if (auto line = map_labelled_ledger_line_row(*st)) lines.push_back(std::move(*line));
    }
    EXPECT_TRUE(st->status());
    return lines;
}

FundEntries fund_entries_of(const RebuildContext& context) {
    FundEntries entries;
    for (const auto& [account, list] : context.mf_ledger_entries) {
        auto& out = entries[account];
        for (const MfLedgerEntry& entry : list) out.emplace_back(entry.amount, entry.date, entry.line_id);
    }
    return entries;
}

// Bills under every spelling that starts with a digit, a blank or a byte
// beyond ASCII, in both tables and with several ISINs each, symbols that
// start with a digit but are no bill, and ordinary ones; and ledger lines
// of the fund segment under each voucher type and cost centre.
void add_bills_and_fund_lines(Book& book) {
    const auto account = test::add_broker_account(book, "ZERODHA", "ZZ0001");
    const int64_t id = account.broker_account_id;
    int64_t trade = 0;
    auto tradebook_row = [&](std::string_view symbol, std::string_view isin) {
        ++trade;
        test::run_sql(book.db,
                      fmt::format("INSERT INTO tradebook(broker_account_id,trade_date,segment,"
                                  "exchange,symbol,isin,side,qty,price,trade_id,order_id) VALUES "
                                  "({},'2024-05-02','CASH','NSE','{}','{}','B',1,'97','L{}','L{}')",
                                  id, symbol, isin, trade, trade));
    };
    tradebook_row("364TB110925", "IN002024Z333");
    tradebook_row("364TB110925", "IN002024Z111");
    tradebook_row(" 91D050625", "IN002025A222");
    tradebook_row("91d050625", "IN002025A111");
    tradebook_row("\xC2\xA0" "182T010925", "IN002025B111");
    tradebook_row("\t182D010925", "IN002025B000");
    tradebook_row("9ABC", "INE000A01011");
    tradebook_row("91D050625", "");
    tradebook_row("INFY", "INE009A01021");
    tradebook_row("", "INE000000000");
    test::run_sql(book.db, fmt::format("INSERT INTO contract_notes(id,broker_account_id,cn_no,"
                                       "trade_date) VALUES (9001,{},'CNZ','2024-05-02')",
                                       id));
    for (const auto& [symbol, isin] : std::vector<std::pair<std::string, std::string>>{
             {"364D110925", "IN002024Z222"}, {"182D010925", "IN002025B222"},
             {"91TB050625", "IN002025A000"}, {"TATA", "INE000T01011"}}) {
        test::run_sql(book.db,
                      fmt::format("INSERT INTO trades(cn_id,segment,symbol,isin,side,qty,brokerage,"
                                  "rate,net_total) VALUES (9001,'CASH','{}','{}','B',1,'0','0',-1)",
                                  symbol, isin));
    }
    test::LedgerWriter ledger(book, id);
    ledger.line("2024-05-02", "SIP purchase", 500'000, 0, "STARMF");
    ledger.line("2024-05-02", "Funds added", 0, 500'000, "starmf", "BANK RECEIPT");
    ledger.line("2024-05-03", "Paid out", 700, 0, "Mutual Fund", "Bank Payment");
    ledger.line("2024-05-03", "nothing moved", 0, 0, "STARMF");
    ledger.line("2024-05-04", "equity trade", 100, 0, "NSE-EQ");
    ledger.line("2024-04-20", "Redeemed", 0, 250'000, "Mutual Fund", "Journal");
    ledger.line("2024-04-21", "Switch", 0, 1'000, "STARMF", "Bank Receipt reversal");
    ledger.line("garbage", "unreadable date", 1, 0, "STARMF");
    ledger.line(std::nullopt, "undated", 1, 0, "STARMF");
    ledger.line("2024-05-02", "T-Bill 91D050625 bid", 9'900'000, 0);
    ledger.line("2024-05-02", "brokerage on t-bill", 2'000, 0);
    ledger.line("2024-04-30", "refund t-bill 91d050625", 0, 100'000);
}

struct LoaderBook {
    const char* name;
    int64_t tradebook_rows;  // 0: no kit
    bool bills_and_funds;
};

constexpr LoaderBook BOOKS[] = {
    {"empty", 0, false},
    {"bills and funds only", 0, true},
    {"five years", 1, false},
    {"five years with bills and funds", 1, true},
};

TEST(FastPathsEqual, LedgerLoadersGiveTheBillIsinsAndFundEntriesTheyGaveBefore) {
    for (const LoaderBook& shape : BOOKS) {
        SCOPED_TRACE(shape.name);
        test::TempDataFolder data;
        Book book = shape.tradebook_rows > 0
                        ? test::make_five_year_kit_book(shape.name, shape.tradebook_rows, 40, 300)
                        : test::make_book();
        if (shape.bills_and_funds) add_bills_and_fund_lines(book);
        const IsinMap isins = isin_map_as_before(book);
        const FundEntries funds = fund_entries_as_before(book);
        const std::vector<LedgerLine> lines = ledger_lines_as_before(book);
        const TbillLedger bills = pair_tbill_ledger_lines(lines);
        if (shape.bills_and_funds) {
            EXPECT_EQ(isins.size(), 3u);
            EXPECT_FALSE(funds.empty());
        }
        test::with_rebuild_context(book, [&](RebuildContext& context) {
            ASSERT_TRUE(load_symbol_isin_map(context));
            ASSERT_TRUE(collect_mf_ledger_entries(context));
            ASSERT_TRUE(load_ledger_lines(context));
            EXPECT_EQ(context.tbill_isins, isins);
            EXPECT_EQ(fund_entries_of(context), funds);
            ASSERT_TRUE(context.loaded_ledger_lines);
            EXPECT_EQ(fields_of(*context.loaded_ledger_lines), fields_of(lines));
            EXPECT_EQ(context.tbill_bids.size(), bills.bids.size());
            std::vector<int64_t> gsec_ids;
            for (const GsecLedgerLine& g : bills.lines) gsec_ids.push_back(g.line.line_id);
            std::vector<int64_t> loaded_gsec_ids;
            for (const GsecLedgerLine& g : context.gsec_ledger_lines)
                loaded_gsec_ids.push_back(g.line.line_id);
            EXPECT_EQ(loaded_gsec_ids, gsec_ids);
        });
    }
}

// A text that is not all ASCII is always folded and searched in full, and
// a leading "é " changes neither the words a text holds nor the bill it
// names: each text must be told the same with and without it.
TEST(FastPathsEqual, LedgerLoadersTellAsciiLinesAsTheFullFoldingDoes) {
    const char* texts[] = {
        "T-BILL 91D050625 bid",  "TBill 91TB050625",       "Treasury BILL allotment",
        "t bill charges",        "REDEMPTION of 364D110925", "Redeemed",
        "MATURITY proceeds",     "matured 91D050625",      "91D050625",
        "Bill of lading",        "Funds added using UPI",  "DP Charges for Sale of STOCK01",
        "",                      "BILLED brokerage",       "premature 182T010925",
    };
    for (const char* text : texts) {
        for (const Paise amount : {Paise{-9'900'000}, Paise{0}, Paise{100'000}}) {
            SCOPED_TRACE(fmt::format("{} {}", text, amount));
            LedgerLine ascii;
            ascii.particulars = text;
            ascii.amount = amount;
            LedgerLine wide = ascii;
            wide.particulars = std::string("\xC3\xA9 ") + text;
            const auto told = classify_gsec_ledger_line(ascii);
            const auto folded = classify_gsec_ledger_line(wide);
            ASSERT_EQ(told.has_value(), folded.has_value());
            if (!told) continue;
            EXPECT_EQ(told->kind, folded->kind);
            EXPECT_EQ(told->maturity, folded->maturity);
            EXPECT_EQ(told->tenor, folded->tenor);
        }
    }
}

}  // namespace
}  // namespace qm
