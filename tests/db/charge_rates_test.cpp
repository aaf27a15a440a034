// The charge-rate table: the built-in table and its parser, the statements
// that read and write rows, and the rows a book gets at open.
#include "db/charge_rates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "db/book.h"
#include "db/database.h"
#include "support/temp_data_folder.h"
#include "text/csv_reader.h"

namespace qm {
namespace {

// The header has to match the data file to the byte, including its CR LF, because it is used both
// to compare with the built-in table and to build the parser's test inputs.
constexpr std::string_view HEADER =
    "broker,segment,product,exchange,side,head,pct,per_order,max_per_order,rounding,effective_"
    "from,note\r\n";

// Opened in binary mode because text mode on Windows would turn CR LF into LF, and the byte
// comparison with the embedded table would fail. A file that cannot be opened gives an empty
// string, which the caller checks for.
std::string read_source_file(const char* relative) {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The table's CSV form: plain fields, the note always in double quotes.
std::string write_table(const std::vector<ChargeRate>& rates) {
    std::string out(HEADER);
    for (const ChargeRate& r : rates) {
        // Writes the first eleven fields and ends them with a comma in place of a line end, so
        // that the note can follow as the twelfth. A missing cap becomes an empty field, which is
        // distinct from a cap of 0.
        append_csv_record(out,
                          {r.broker, r.segment, r.product, r.exchange, r.side, r.head,
                           r.pct.to_string(), r.per_order.to_string(),
                           r.max_per_order ? r.max_per_order->to_string() : std::string(),
                           charge_rounding_text(r.rounding), iso_date(r.effective_from)},
                          ",");
        // The note is copied between the quotes as it is, so the form holds for notes that have no
        // double quote inside.
        out += "\"" + r.note + "\"\r\n";
    }
    return out;
}

// A row as stored: id and the twelve texts.
using StoredRow = std::tuple<int64_t, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::string, std::string, std::string,
                             std::string, std::string, std::string>;

// The column order must follow StoredRow, whose elements are picked by position further down: 0 is
// the id, 1 the broker, 2 the segment, 9 the cap, 10 the rounding and 12 the note.
constexpr std::string_view SELECT_STORED =
    "SELECT id, broker, segment, product, exchange, side, head, pct, per_order, max_per_order, "
    "rounding, effective_from, note FROM charge_rates ORDER BY id";

// Reads the texts directly and not through list_charge_rates, which would replace unreadable
// values and hide how a row is really stored. On a failed query the test is marked as failed and
// goes on with an empty list.
std::vector<StoredRow> stored_rows(Database& db) {
    auto rows = db.query_all<StoredRow>(SELECT_STORED);
    EXPECT_TRUE(rows.has_value()) << rows.error();
    return rows.value_or(std::vector<StoredRow>{});
}

// The texts a built-in row is stored with (the id aside).
StoredRow stored_form(const ChargeRate& r, int64_t id) {
    // Decimals are compared as texts, so "0.10" and "0.1" count as different here. A missing cap
    // is stored as an empty text, not as NULL.
    return {id,
            r.broker,
            r.segment,
            r.product,
            r.exchange,
            r.side,
            r.head,
            r.pct.to_string(),
            r.per_order.to_string(),
            r.max_per_order ? r.max_per_order->to_string() : "",
            std::string(charge_rounding_text(r.rounding)),
            iso_date(r.effective_from),
            r.note};
}

// The row without its id, for comparing contents.
auto contents(const StoredRow& row) {
    // Takes the tuple apart and leaves out its first element. Rows that were deleted and restored
    // get new ids, so they can be matched with the built-in table only in this form.
    return std::apply([](int64_t, const auto&... texts) { return std::make_tuple(texts...); }, row);
}

// The query gives a result that holds an optional, and value_or folds the two into one. A missing
// key returns nullopt without a complaint, while a failed query returns nullopt and marks the test
// as failed.
std::optional<std::string> statutory_key(Database& db) {
    auto value = db.query_one<std::string>("SELECT value FROM meta WHERE key='statutory_rates'");
    EXPECT_TRUE(value.has_value()) << value.error();
    return value.value_or(std::nullopt);
}

// ASSERT leaves this helper only, so a test carries on after a failed statement, though it is
// already marked as failed.
void run(Database& db, std::string_view sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done.has_value()) << done.error();
}

// Tests that touch a book make it in their own data folder.
class ChargeRates : public ::testing::Test {
  protected:
    // Creates a book (seeded once by its first open) and closes it again.
    void create() {
        // The book is a local variable and is closed on return, so the next open starts from the
        // file alone. At that point the built-in rows are stored but the statutory_rates key is
        // not; the first reopen writes it.
        auto book = create_book(NewAccountRequest{"Asha", "", make_date(2023, 4, 1), true});
        ASSERT_TRUE(book.has_value()) << book.error();
        path_ = book->path;
    }

    // Goes through open_book, so each call also runs the seeding and refresh that raw() avoids.
    Result<Book> reopen() { return open_book(path_); }

    // The book's file opened without seeding, to set up a case.
    Database raw() {
        auto db = Database::open(path_, OPEN_BOOK_FLAGS);
        EXPECT_TRUE(db.has_value()) << db.error();
        return std::move(*db);
    }

    test::TempDataFolder data_;
    std::filesystem::path path_;
};

TEST_F(ChargeRates, EmbeddedTableIsTheDataFileAndParses) {
    // Three forms are tied together here: the file in the source tree, the text embedded in the
    // program, and the rows parsed from it. An edit to the data file that has not reached the
    // embedded text fails the comparison.
    const std::string file = read_source_file("data/charge-rates.csv");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(BUILTIN_CHARGE_RATES_CSV, file);
    EXPECT_TRUE(BUILTIN_CHARGE_RATES_CSV.starts_with(HEADER));

    auto parsed = parse_charge_rate_csv_text(BUILTIN_CHARGE_RATES_CSV);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    const std::vector<ChargeRate>& rates = parse_charge_rate_csv();
    ASSERT_EQ(rates.size(), 89u);
    // Parsed rows belong to no book yet, so their id is 0; a real one is given when a row is
    // inserted.
    for (const ChargeRate& r : rates) EXPECT_EQ(r.id, 0);

    // Written back in the table's own form the rows give the file byte for
    // byte: CR LF endings, quoted notes, and every decimal as written.
    EXPECT_EQ(write_table(rates), file);
}

TEST_F(ChargeRates, BuiltinRowsHoldTheStatutoryBlockAndQuotedNotes) {
    const std::vector<ChargeRate>& rates = parse_charge_rate_csv();
    ASSERT_EQ(rates.size(), 89u);
    // Broker "*" with STT or CTT is exactly rows 4 to 36.
    for (size_t i = 0; i < rates.size(); ++i) {
        const bool statutory =
            rates[i].broker == "*" && (rates[i].head == "STT" || rates[i].head == "CTT");
        // Index 3 is row 4 and index 35 is row 36, so the block has 33 rows. Comparing the two
        // conditions for every row catches both a statutory row outside the block and a foreign
        // row inside it.
        EXPECT_EQ(statutory, i + 1 >= 4 && i + 1 <= 36) << "row " << i + 1;
    }
    EXPECT_EQ(rates[0].note,
              "GST 18% on brokerage + exchange + clearing + SEBI [verified: Zerodha 2021-26, "
              "Fyers 2022-24]");
    EXPECT_EQ(rates[1].note,
              "SEBI turnover fee Rs 5/crore: 50% COVID relief [verified: Zerodha notes to May "
              "2021]");
    EXPECT_EQ(rates[8].note,
              "STT on delivery sale of equity-fund units (ETFs): Finance Act 2013. Debt / gold "
              "ETFs pay none, which the table cannot tell apart [web: NSE circular FATAX/56235]");
    EXPECT_EQ(rates[19].note,
              "STT options, sell side, on strike + premium until May 2008; the estimate applies "
              "it to the premium only, so it is low [web: ICRIER WP 273 Table 3 (SEBI/NSE)]");
    EXPECT_EQ(rates[83].note,
              "Angel One: 0.1% (min Rs 5) up to Rs 20 per order [account profile: iTrade "
              "Premier Plus, 2026]");
    for (const ChargeRate& r : rates) EXPECT_FALSE(r.note.empty());

    // Indexes start at 0 and row numbers at 1, so this is row 62. The same offset holds for the
    // other rows picked out below.
    const ChargeRate& zerodha_intraday = rates[61];
    EXPECT_EQ(zerodha_intraday.broker, "ZERODHA");
    EXPECT_EQ(zerodha_intraday.product, "INTRA");
    EXPECT_EQ(zerodha_intraday.pct.to_string(), "0.03");
    ASSERT_TRUE(zerodha_intraday.max_per_order.has_value());
    EXPECT_EQ(zerodha_intraday.max_per_order->to_string(), "20");
    EXPECT_FALSE(rates[63].max_per_order.has_value());
    EXPECT_EQ(rates[3].rounding, ChargeRounding::RoundRupee);
    EXPECT_EQ(rates[43].segment, "MF");
    EXPECT_EQ(rates[43].rounding, ChargeRounding::RoundPaise);
}

TEST_F(ChargeRates, ParserNormalisesFields) {
    // The first record tests blanks and lower case, the second empty amounts and an empty
    // rounding, the third a comma inside a quoted note. Together they also use the three accepted
    // date forms: 01/04/2020 and 15-06-2021 with the day first, and 2021-06-30.
    const std::string csv =
        std::string(HEADER) +
        " zerodha , cash ,, nse , b , gst ,0.10,,,rupee, 01/04/2020 , a note \r\n"
        "*,fno,opt,*,s,stt,,5,20,,15-06-2021,\r\n"
        "fyers,*,*,*,*,Brokerage,1,0,,Paise,2021-06-30,\"x, y\"\r\n";
    auto parsed = parse_charge_rate_csv_text(csv);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->size(), 3u);

    const ChargeRate& a = (*parsed)[0];
    EXPECT_EQ(a.broker, "ZERODHA");
    EXPECT_EQ(a.segment, "CASH");
    // An empty selector means that the row applies to everything, so it becomes the wildcard.
    EXPECT_EQ(a.product, "*");
    EXPECT_EQ(a.exchange, "NSE");
    EXPECT_EQ(a.side, "B");
    EXPECT_EQ(a.head, "GST");
    EXPECT_EQ(a.pct.to_string(), "0.10");  // the scale is kept
    // An empty amount per order means no charge and becomes 0, but an empty cap means no limit and
    // stays absent. Reading it as 0 would cap every charge at nothing.
    EXPECT_TRUE(a.per_order.is_zero());
    EXPECT_FALSE(a.max_per_order.has_value());
    EXPECT_EQ(a.rounding, ChargeRounding::RoundRupee);
    EXPECT_EQ(a.effective_from, make_date(2020, 4, 1));
    EXPECT_EQ(a.note, "a note");

    const ChargeRate& b = (*parsed)[1];
    EXPECT_TRUE(b.pct.is_zero());
    EXPECT_EQ(b.per_order.to_string(), "5");
    EXPECT_EQ(b.max_per_order->to_string(), "20");
    // The rounding field of this row is empty, and paise is the default.
    EXPECT_EQ(b.rounding, ChargeRounding::RoundPaise);
    EXPECT_EQ(b.effective_from, make_date(2021, 6, 15));
    EXPECT_EQ(b.note, "");

    EXPECT_EQ((*parsed)[2].head, "BROKERAGE");
    EXPECT_EQ((*parsed)[2].rounding, ChargeRounding::RoundPaise);
    EXPECT_EQ((*parsed)[2].note, "x, y");
}

TEST_F(ChargeRates, ParserAcceptsBlankAndShortRecords) {
    // The first record holds just blanks and commas, and the last one is an empty line. Both are
    // passed over, leaving the one record in the middle, which stops after eleven fields and so
    // gets an empty note.
    const std::string csv = std::string(HEADER) +
                            " , ,,,,,,,,,,\r\n"
                            "*,*,*,*,*,SEBI,0.0001,0,,PAISE,2021-06-01\r\n"  // no note field
                            "\r\n";
    auto parsed = parse_charge_rate_csv_text(csv);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->size(), 1u);
    EXPECT_EQ((*parsed)[0].head, "SEBI");
    EXPECT_EQ((*parsed)[0].note, "");
}

TEST_F(ChargeRates, ParserErrorsNameTheLine) {
    struct Case {
        std::string row;
        std::string error;
    };
    // Each case has one fault, except the second, which has several and must still report the
    // head. The messages quote the value after trimming, and after upper-casing for the code
    // fields: "swing" is reported as 'SWING' and " 1e3 " as '1e3'.
    const Case cases[] = {
        {"*,*,*,*,*,FEE,1,0,,PAISE,2020-04-01,",
         "unknown head 'FEE' (use one of BROKERAGE, EXCH, CLEARING, SEBI, STT, CTT, STAMP, "
         "OTHER, GST)"},
        // The head is checked before everything else.
        {"*,XX,YY,*,Q,FEE,x,0,,PAISE,bad,",
         "unknown head 'FEE' (use one of BROKERAGE, EXCH, "
         "CLEARING, SEBI, STT, CTT, STAMP, OTHER, GST)"},
        {"*,*,swing,*,*,STT,1,0,,PAISE,2020-04-01,",
         "unknown product 'SWING' (use one of *, DEL, INTRA, ETF, GSEC, FUT, OPT, EXER)"},
        {"*,EQ,*,*,*,STT,1,0,,PAISE,2020-04-01,",
         "unknown segment 'EQ' (use CASH, FNO, COMM, CDS, MF or *)"},
        {"*,*,*,*,buy,STT,1,0,,PAISE,2020-04-01,", "side must be B, S or * (not 'BUY')"},
        {"*,*,*,*,BS,STT,1,0,,PAISE,2020-04-01,", "side must be B, S or * (not 'BS')"},
        {"*,*,*,*,*,STT,1,0,,PAISE, 2020/04/01 ,", "bad effective date '2020/04/01'"},
        {"*,*,*,*,*,STT,1,0,,PAISE,,", "bad effective date ''"},
        {"*,*,*,*,*,STT,1%,0,,PAISE,2020-04-01,", "bad percent '1%'"},
        {"*,*,*,*,*,STT,1,Rs 20,,PAISE,2020-04-01,", "bad per-order amount 'Rs 20'"},
        {"*,*,*,*,*,STT,1,0, 1e3 ,PAISE,2020-04-01,", "bad cap '1e3'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // A good row and a blank one come first: the bad row is line 4.
        const std::string csv = std::string(HEADER) +
                                "*,*,*,*,*,GST,18,0,,PAISE,2020-04-01,ok\r\n"
                                ",,,,,,,,,,,\r\n" +
                                c.row + "\r\n";
        // One bad record fails the whole text, so the valid GST row ahead of it is not returned.
        // The blank record yields no row but still counts as a line: header 1, GST 2, blank 3, bad
        // row 4.
        auto parsed = parse_charge_rate_csv_text(csv);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), "line 4: " + c.error);
    }
}

TEST_F(ChargeRates, ParserPassesOnTheReadersOwnErrors) {
    auto unclosed = parse_charge_rate_csv_text(std::string(HEADER) +
                                               "*,*,*,*,*,GST,18,0,,PAISE,2020-04-01,\"open\r\n");
    ASSERT_FALSE(unclosed.has_value());
    EXPECT_EQ(unclosed.error(), "line 2: quoted field is not closed");

    // The byte FF does not occur in valid UTF-8, so the record is refused even though its other
    // fields are fine.
    auto not_utf8 = parse_charge_rate_csv_text(std::string(HEADER) +
                                               "*,*,*,*,*,GST,18,0,,PAISE,2020-04-01,\xFF\r\n");
    ASSERT_FALSE(not_utf8.has_value());
    EXPECT_EQ(not_utf8.error(),
              "line 2: the file is not UTF-8 text (saved again by a spreadsheet?); import the file "
              "as the broker sent it");
}

TEST_F(ChargeRates, NewBookHoldsTheBuiltinRowsAndReopeningChangesNone) {
    create();
    const std::vector<ChargeRate>& builtin = parse_charge_rate_csv();
    std::vector<StoredRow> expected;
    // Row i of the table, counted from 0, is expected under id i + 1, so id 4 is the first
    // statutory row and id 36 the last.
    for (size_t i = 0; i < builtin.size(); ++i) {
        expected.push_back(stored_form(builtin[i], static_cast<int64_t>(i) + 1));
    }

    {
        Database db = raw();
        EXPECT_EQ(stored_rows(db), expected);  // ids 1 to 89 in table order
        EXPECT_EQ(statutory_key(db), std::nullopt);
    }
    // The second open finds no key and writes it, and the third finds it current. Neither may
    // change a row, because the built-in table is already complete.
    for (int open = 2; open <= 3; ++open) {
        SCOPED_TRACE(open);
        auto book = reopen();
        ASSERT_TRUE(book.has_value()) << book.error();
        EXPECT_EQ(stored_rows(book->db), expected);
        EXPECT_EQ(statutory_key(book->db), "2026-10-01");
    }
}

TEST_F(ChargeRates, OlderStatutoryKeyGetsTheRefresh) {
    create();
    {
        Database db = raw();
        // Any date before the current 2026-10-01 makes the book look like one filled from an
        // earlier table. The key is absent after create(), so this statement adds it.
        run(db, "INSERT OR REPLACE INTO meta(key, value) VALUES('statutory_rates', '2025-04-01')");
        // Keep rows 7 and 20 of the statutory block, drop the rest of it.
        run(db,
            "DELETE FROM charge_rates WHERE broker='*' AND head IN ('STT','CTT') "
            "AND id NOT IN (7, 20)");
        // Rows an older release wrote on 2020-04-01. The first, third and
        // fourth only repeat the rate in force before them (compared as
        // numbers), the others differ, have no earlier row of their key, or
        // are not statutory rows.
        run(db,
            "INSERT INTO charge_rates(broker,segment,product,exchange,side,head,pct,per_order,"
            "max_per_order,rounding,effective_from,note) VALUES"
            "('*','CASH','DEL','*','*','STT','0.10','0','','RUPEE','2020-04-01','repeat 7'),"
            "('*','FNO','FUT','*','S','STT','0.02','0','','RUPEE','2020-04-01','differs'),"
            "('*','CASH','INTRA','*','S','STT','0.025','0','','RUPEE','2020-04-01','repeat 12'),"
            "('*','COMM','EXER','*','*','CTT','0.0001','0','','RUPEE','2020-04-01','repeat 36'),"
            "('*','CASH','GSEC','*','*','STT','0','0','','RUPEE','2020-04-01','no predecessor'),"
            "('*','CASH','DEL','*','*','STT','0.1','0','','RUPEE','2020-04-02','other date'),"
            "('ZERODHA','CASH','DEL','*','*','STT','0.1','0','','RUPEE','2020-04-01','broker'),"
            "('*','CASH','DEL','*','*','stt','0.1','0','','RUPEE','2020-04-01','lower head')");
    }

    // The notes 'repeat 12' and 'repeat 36' name built-in rows that were deleted in the setup.
    // Their repeats are expected to go as well, so comparing with the rows that were still in the
    // table would not be enough.
    auto book = reopen();
    ASSERT_TRUE(book.has_value()) << book.error();
    EXPECT_EQ(statutory_key(book->db), "2026-10-01");

    std::vector<std::string> extra_notes;
    for (const StoredRow& row : stored_rows(book->db)) {
        const std::string& note = std::get<12>(row);
        // The built-in row with id 89 was not deleted, so rows added later get ids from 90 on.
        // This filter therefore leaves the rows inserted above and the statutory rows that the
        // refresh put back.
        if (std::get<0>(row) > 89) extra_notes.push_back(note);
    }
    // The repeats are gone; the missing built-in rows came back after them.
    const std::vector<std::string> kept = {"differs", "no predecessor", "other date", "broker",
                                           "lower head"};
    // Rows are read in id order, so the five surviving rows of the setup stand ahead of the 31
    // restored ones. The lower-case head survives because heads are matched exactly.
    std::vector<std::string> own(extra_notes.begin(), extra_notes.begin() + kept.size());
    EXPECT_EQ(own, kept);

    // Every statutory built-in row is present exactly once.
    const std::vector<ChargeRate>& builtin = parse_charge_rate_csv();
    auto rows = stored_rows(book->db);
    for (size_t i = 3; i < 36; ++i) {
        const auto wanted = contents(stored_form(builtin[i], 0));
        // Counting copies, not just looking for one, shows that rows 7 and 20, which were never
        // deleted, are not inserted a second time.
        const auto copies = std::count_if(rows.begin(), rows.end(), [&](const StoredRow& row) {
            return contents(row) == wanted;
        });
        EXPECT_EQ(copies, 1) << "row " << i + 1;
    }
    // In numbers: 89 - 31 deleted = 58, + 8 inserted = 66, - 3 repeats = 63, + 31 restored = 94,
    // which is 89 + 5.
    EXPECT_EQ(rows.size(), 89u + kept.size());
}

TEST_F(ChargeRates, CurrentStatutoryKeyIsNotRefreshed) {
    create();
    ASSERT_TRUE(reopen().has_value());  // writes the key
    {
        Database db = raw();
        // With an older key these rows would be restored and the repeat inserted next would be
        // removed. With the current key the user's changes to the table have to stand.
        run(db, "DELETE FROM charge_rates WHERE broker='*' AND head='STT' AND segment='FNO'");
        run(db,
            "INSERT INTO charge_rates(broker,segment,product,exchange,side,head,pct,per_order,"
            "max_per_order,rounding,effective_from,note) VALUES"
            "('*','CASH','DEL','*','*','STT','0.1','0','','RUPEE','2020-04-01','repeat 7')");
    }
    // Counted through a connection of its own that is closed before the book is opened again.
    const size_t before = [&] {
        Database db = raw();
        return stored_rows(db).size();
    }();
    auto book = reopen();
    ASSERT_TRUE(book.has_value()) << book.error();
    EXPECT_EQ(stored_rows(book->db).size(), before);
}

TEST_F(ChargeRates, DeletedBuiltinRowsOfABrokerComeBack) {
    create();
    ASSERT_TRUE(reopen().has_value());
    const std::vector<ChargeRate>& builtin = parse_charge_rate_csv();
    // The rows of one broker, or of one segment, without ids, in id order.
    using Contents = decltype(contents(std::declval<StoredRow>()));
    // A row is taken when either the broker or the segment fits. Callers pass "-" for the one they
    // do not want to filter by, since no row has that value.
    auto builtin_of = [&](std::string_view broker, std::string_view segment) {
        std::vector<Contents> out;
        for (const ChargeRate& r : builtin) {
            if (r.broker == broker || r.segment == segment) {
                out.push_back(contents(stored_form(r, 0)));
            }
        }
        return out;
    };
    // The same choice made from the stored rows. They come in id order, and restored rows are
    // added in table order, so the two lists can be compared directly.
    auto stored_of = [&](Database& db, std::string_view broker, std::string_view segment) {
        std::vector<Contents> out;
        for (const StoredRow& row : stored_rows(db)) {
            if (std::get<1>(row) == broker || std::get<2>(row) == segment) {
                out.push_back(contents(row));
            }
        }
        return out;
    };

    {
        Database db = raw();
        // Two groups are removed completely and one in part: all DHAN rows, all rows of the MF
        // segment, and just the brokerage rows of FYERS.
        run(db, "DELETE FROM charge_rates WHERE broker='DHAN'");
        run(db, "DELETE FROM charge_rates WHERE segment='MF'");
        // A broker that still has one row of its own is left alone.
        run(db, "DELETE FROM charge_rates WHERE broker='FYERS' AND head='BROKERAGE'");
    }
    {
        auto book = reopen();
        ASSERT_TRUE(book.has_value()) << book.error();
        EXPECT_EQ(stored_of(book->db, "DHAN", "-"), builtin_of("DHAN", "-"));  // 6 rows, in order
        EXPECT_EQ(stored_of(book->db, "-", "MF"), builtin_of("-", "MF"));
        EXPECT_EQ(stored_of(book->db, "FYERS", "-").size(), 2u);  // the clearing rows only
        // The six missing rows are the FYERS brokerage rows. That broker had eight, and the two
        // left are enough for it not to count as missing.
        EXPECT_EQ(stored_rows(book->db).size(), 89u - 6u);
    }

    // A table of the user's own rows only: with rows for the other brokers
    // and an MF row, the next open brings back just the DHAN rows.
    {
        Database db = raw();
        run(db, "DELETE FROM charge_rates");
        // ZERODHA, FYERS, ANGELONE and the MF segment each have one row, so none of them is
        // restored. The columns that are not named take their defaults from the schema.
        run(db,
            "INSERT INTO charge_rates(broker,segment,product,exchange,side,head,pct,effective_from)"
            " VALUES ('ZERODHA','CASH','DEL','*','*','BROKERAGE','0.01','2022-01-01'),"
            "('FYERS','CASH','DEL','*','*','BROKERAGE','0.01','2022-01-01'),"
            "('ANGELONE','CASH','DEL','*','*','BROKERAGE','0.01','2022-01-01'),"
            "('*','MF','*','*','B','STAMP','0.005','2022-01-01')");
    }
    {
        auto book = reopen();
        ASSERT_TRUE(book.has_value()) << book.error();
        auto rows = stored_rows(book->db);
        // The shared '*' rows for GST, SEBI and the statutory heads do not return either: the
        // table is not empty, and the key is already current.
        ASSERT_EQ(rows.size(), 4u + 6u);
        EXPECT_EQ(stored_of(book->db, "DHAN", "-"), builtin_of("DHAN", "-"));
    }

    // An emptied table gets all 89 rows again, ids from 1.
    {
        Database db = raw();
        run(db, "DELETE FROM charge_rates");
    }
    auto book = reopen();
    ASSERT_TRUE(book.has_value()) << book.error();
    auto rows = stored_rows(book->db);
    ASSERT_EQ(rows.size(), 89u);
    // Ids are compared as well, so the refilled table has to equal that of a new book, not just
    // hold the same rates.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], stored_form(builtin[i], static_cast<int64_t>(i) + 1));
    }
}

TEST_F(ChargeRates, FailedSeedingIsReportedAndLeavesNoHalfWrittenGroup) {
    create();
    ASSERT_TRUE(reopen().has_value());
    {
        Database db = raw();
        run(db, "DELETE FROM charge_rates WHERE broker='FYERS'");
        // RAISE(ABORT) undoes the failing INSERT but not the ones before it. FYERS has brokerage
        // rows as well as clearing rows, so without a transaction around the group those already
        // inserted would remain.
        run(db,
            "CREATE TRIGGER refuse_clearing BEFORE INSERT ON charge_rates "
            "WHEN NEW.head='CLEARING' BEGIN SELECT RAISE(ABORT, 'clearing refused'); END");
    }
    // A seeding error fails the whole open and is passed on with its own text; the caller does not
    // get a book with an incomplete table.
    auto failed = open_book(path_);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "clearing refused");
    {
        Database db = raw();
        // None of the broker's rows stand: a partial set would never be
        // completed, since only a broker without any row is restored.
        auto count =
            db.query_one<int64_t>("SELECT COUNT(*) FROM charge_rates WHERE broker='FYERS'");
        ASSERT_TRUE(count.has_value());
        EXPECT_EQ(*count, 0);
        // The trigger is still in place, so the next open starts to fill an empty table and is
        // stopped at the first clearing row.
        run(db, "DELETE FROM charge_rates");
    }
    // The fill of an empty table is all or nothing too.
    ASSERT_FALSE(open_book(path_).has_value());
    {
        Database db = raw();
        // Row 1 is a GST row, which the trigger lets through, so an empty table shows that the
        // rows ahead of the failure were taken back. A partly filled table would no longer be
        // treated as empty at the next open.
        EXPECT_TRUE(stored_rows(db).empty());
        run(db, "DROP TRIGGER refuse_clearing");
    }
    auto book = reopen();
    ASSERT_TRUE(book.has_value()) << book.error();
    // With the trigger gone a normal open completes the table, so the earlier failures left
    // nothing behind that needs repair.
    EXPECT_EQ(stored_rows(book->db).size(), 89u);
}

TEST_F(ChargeRates, ListReadsLeniently) {
    create();
    auto book = reopen();
    ASSERT_TRUE(book.has_value()) << book.error();
    run(book->db, "DELETE FROM charge_rates");
    // The rows go in as odd, fine, first and are expected back in the opposite order, so a list
    // sorted by id would fail.
    run(book->db,
        "INSERT INTO charge_rates(broker,segment,product,exchange,side,head,pct,per_order,"
        "max_per_order,rounding,effective_from,note) VALUES"
        "('ZERODHA','CASH','DEL','*','*','STT','abc','','x','rupee','2020/04/01','odd'),"
        "('DHAN','FNO','OPT','NSE','S','EXCH','0.50','20','30.5','RUPEE','2021-05-06','fine'),"
        "('DHAN','CASH','DEL','*','*','BROKERAGE','1','0','','PAISE','2021-05-06','first')");

    auto rates = list_charge_rates(book->db);
    ASSERT_TRUE(rates.has_value()) << rates.error();
    ASSERT_EQ(rates->size(), 3u);
    // Ordered by broker, segment, head ...
    EXPECT_EQ((*rates)[0].note, "first");
    EXPECT_EQ((*rates)[1].note, "fine");
    EXPECT_EQ((*rates)[2].note, "odd");

    const ChargeRate& odd = (*rates)[2];
    // The CSV parser refuses a percent of 'abc', a cap of 'x' and the date 2020/04/01. A stored
    // row with such texts is still listed, with 0, no cap and 1970-01-01 in their place, so one
    // odd row does not make the table unreadable.
    EXPECT_TRUE(odd.pct.is_zero());
    EXPECT_TRUE(odd.per_order.is_zero());
    EXPECT_FALSE(odd.max_per_order.has_value());
    EXPECT_EQ(odd.rounding, ChargeRounding::RoundPaise);  // only "RUPEE" itself
    EXPECT_EQ(odd.effective_from, make_date(1970, 1, 1));

    const ChargeRate& fine = (*rates)[1];
    // Unlike parsed rows, listed rows carry the id they have in the book.
    EXPECT_GT(fine.id, 0);
    EXPECT_EQ(fine.pct.to_string(), "0.50");
    EXPECT_EQ(fine.per_order.to_string(), "20");
    EXPECT_EQ(fine.max_per_order->to_string(), "30.5");
    EXPECT_EQ(fine.rounding, ChargeRounding::RoundRupee);
    EXPECT_EQ(fine.effective_from, make_date(2021, 5, 6));

    // A value of another storage class fails the whole list.
    run(book->db, "UPDATE charge_rates SET effective_from=X'31' WHERE note='fine'");
    // SQLite keeps a blob as a blob in a text column, so the value read is no text at all. This is
    // an error of the query itself, unlike a text that does not parse, and the two good rows are
    // not returned either.
    EXPECT_FALSE(list_charge_rates(book->db).has_value());
}

TEST_F(ChargeRates, InsertWritesTheRowsTexts) {
    create();
    auto book = reopen();
    ASSERT_TRUE(book.has_value()) << book.error();
    run(book->db, "DELETE FROM charge_rates");
    // The cap is left unset for the first insert and set for the second, so both stored forms are
    // covered by one object.
    ChargeRate rate;
    rate.id = 555;  // not used
    rate.broker = "FYERS";
    rate.segment = "FNO";
    rate.product = "OPT";
    rate.exchange = "NSE";
    rate.side = "S";
    rate.head = "CLEARING";
    // The trailing zero has to survive, because the decimal is stored as the text it was written
    // with, not as a number.
    rate.pct = *Decimal::parse("0.0090");
    rate.per_order = *Decimal::parse("1.5");
    rate.rounding = ChargeRounding::RoundRupee;
    rate.effective_from = make_date(2022, 3, 9);
    rate.note = "it's \"quoted\"";
    ASSERT_TRUE(insert_charge_rate(book->db, rate).has_value());
    rate.max_per_order = *Decimal::parse("20.00");
    rate.rounding = ChargeRounding::RoundPaise;
    ASSERT_TRUE(insert_charge_rate(book->db, rate).has_value());

    auto rows = stored_rows(book->db);
    ASSERT_EQ(rows.size(), 2u);
    // The id is 1 and not the 555 set in the object, as the emptied table numbers its rows from
    // the start. The quotes and the apostrophe in the note arrive unchanged.
    EXPECT_EQ(rows[0], (StoredRow{1, "FYERS", "FNO", "OPT", "NSE", "S", "CLEARING", "0.0090", "1.5",
                                  "", "RUPEE", "2022-03-09", "it's \"quoted\""}));
    EXPECT_EQ(std::get<9>(rows[1]), "20.00");
    EXPECT_EQ(std::get<10>(rows[1]), "PAISE");

    // Inside a transaction that rolls back, nothing stays.
    {
        // The transaction is never committed, so it rolls back when it goes out of scope at the
        // closing brace. The insert itself succeeds, yet the count stays at 2, which shows that
        // the function joins the caller's transaction and does not commit by itself.
        auto tx = book->db.begin();
        ASSERT_TRUE(tx.has_value());
        ASSERT_TRUE(insert_charge_rate(book->db, rate).has_value());
    }
    EXPECT_EQ(stored_rows(book->db).size(), 2u);
}

}  // namespace
}  // namespace qm
