/*
 * Feeds hand-written and generated contract notes to the Fyers note parser and compares the result
 * with exact expected values, amounts of money being whole paise. Table-driven tests first pin the
 * header, the client code and the many shapes a trade line can take. The later ones use one sample
 * note in two variants, as plain and layout text, as a PDF, and at last as an encrypted PDF
 * imported into a book. The sample's trades and charges are stated once in shared helpers, so a
 * change to the sample note has to be matched there.
 */
#include "brokers/fyers/fyers_contract_note.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brokers/layout/pdf_text.h"
#include "db/book.h"
#include "import/import_entry.h"
#include "support/book_builder.h"
#include "support/fyers_note.h"
#include "support/pdf_writer.h"
#include "support/row_count.h"
#include "support/temp_data_folder.h"

namespace qm {
namespace {

using H = ChargeHead;
constexpr Segment CASH = Segment::Cash;
constexpr Segment FNO = Segment::Fno;

// Holds what the parser insists on, a note number and a trade date, plus a client code on a line
// of its own. It ends in a newline, so a trade line appended by a test starts a new line instead
// of running on from the code.
constexpr std::string_view HEADER =
    "FYERS SECURITIES PRIVATE LIMITED\nCONTRACT NOTE NO : 1234567\nTrade Date : 01/04/2024\n"
    "AB1234\n";

// The parse result is unwrapped without a check, so the text has to be a valid decimal.
Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }

// A success gives a fixed marker instead of reading an error that is not there, so a comparison
// with an expected message fails with a readable difference.
std::string error_of(const Result<ParsedContractNote>& r) {
    return r ? std::string("<no error>") : r.error();
}

// The default layout is an absent value, so a test that leaves it out has its note read from the
// plain text alone.
ParsedContractNote parse(std::string_view plain, std::optional<std::string_view> layout = {},
                         std::string_view file_name = "note.pdf") {
    // The check is non-fatal because gtest's ASSERT macros need a function returning void. A
    // failed parse is reported with its message, and the caller then goes on with a default note,
    // so its own checks may fail as well.
    Result<ParsedContractNote> note = parse_fyers_contract_note(plain, layout, file_name);
    EXPECT_TRUE(note) << note.error();
    return note ? *note : ParsedContractNote{};
}

// ---------------------------------------------------------------------------
// FyersNoteHeader
// ---------------------------------------------------------------------------

TEST(FyersNoteHeader, NoteNumberAndTradeDate) {
    // The note number is kept as text. In the one-line case 12 and 01/04/2024 run together into
    // 1201042024. A number of 0000 turns into 0, a dash and the date as year, month and day,
    // giving 0-20240401, and the MCX prefix goes in front of that whole text.
    const struct {
        std::string_view name;
        std::string text;
        std::string cn_no;
        Date date;
    } cases[] = {
        {"the digits of the label line", "CONTRACT NOTE NO : 1234567\nTrade Date : 01/04/2024",
         "1234567", make_date(2024, 4, 1)},
        {"the number alone on the next line",
         "CONTRACT NOTE NO :\n  1234567  \nTrade Date : 01/04/2024", "1234567",
         make_date(2024, 4, 1)},
        {"label and date on one line: every digit of the line",
         "CONTRACT NOTE NO : 12 Trade Date : 01/04/2024", "1201042024", make_date(2024, 4, 1)},
        {"a label without a number is passed over",
         "CONTRACT NOTE NO :\nNo. 55\nCONTRACT NOTE NO : 77\nTrade Date : 01/04/2024", "77",
         make_date(2024, 4, 1)},
        {"a date that does not read is passed over",
         "CONTRACT NOTE NO : 5\nTrade Date : 1/4/24\nTrade Date : 02/04/2024", "5",
         make_date(2024, 4, 2)},
        {"an all-zero number becomes the date", "CONTRACT NOTE NO : 0000\nTrade Date : 01/04/2024",
         "0-20240401", make_date(2024, 4, 1)},
        {"a commodity column adds the MCX prefix",
         "CONTRACT NOTE NO : 0000\nTrade Date : 01/04/2024\nDescription MCX Total",
         "MCX-0-20240401", make_date(2024, 4, 1)},
        {"not beside a clearing code",
         "CONTRACT NOTE NO : 42\nTrade Date : 01/04/2024\nDescription NCLCO MCX Total", "42",
         make_date(2024, 4, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const ParsedContractNote n = parse(c.text);
        EXPECT_EQ(n.cn_no, c.cn_no);
        EXPECT_EQ(n.trade_date, c.date);
        EXPECT_TRUE(n.settlement_no.empty());
    }
}

TEST(FyersNoteHeader, MissingDateOrNumberFailsNamingTheFile) {
    // When both are missing the date error is the one expected, so the date has to be checked
    // before the number. The file name passed in opens each message.
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"CONTRACT NOTE NO : 1234567", "CN_AB1234_APR.pdf: trade date not found"},
        {"Trade Date : 01/04/2024", "CN_AB1234_APR.pdf: contract note number not found"},
        {"nothing at all", "CN_AB1234_APR.pdf: trade date not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(error_of(parse_fyers_contract_note(c.text, std::nullopt, "CN_AB1234_APR.pdf")),
                  c.error);
    }
}

TEST(FyersNoteHeader, ClientCodeFromTheTextOrTheFileName) {
    // The base ends in a newline, so the line of each case stands alone, and an empty one leaves
    // the file name as the only source. A code in the text beats one in the file name: XY12345
    // wins over AB1234. Small letters count in a file name and come out as capitals, cn_ab1234
    // giving AB1234, while 19122024 has no two letters right before its digits and gives no code.
    const std::string base = "CONTRACT NOTE NO : 1\nTrade Date : 01/04/2024\n";
    const struct {
        std::string line;
        std::string_view file_name;
        std::string_view client;
    } cases[] = {
        {"XY12345", "CN_AB1234_APR.pdf", "XY12345"},
        {"AB1234", "note.pdf", "AB1234"},
        {"", "CN_AB1234_APR.pdf", "AB1234"},
        {"", "CN_AB1234.pdf", "AB1234"},
        {"", "cn_ab1234_apr2024.pdf", "AB1234"},
        {"", "contract_note_19122024.pdf", ""},
        {"", "note.pdf", ""},
        // Not client codes: a letter after the two capitals, too short, too long.
        {"ABC123", "note.pdf", ""},
        {"AB12", "note.pdf", ""},
        {"AB123456789", "note.pdf", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " / " + std::string(c.file_name));
        EXPECT_EQ(parse(base + c.line, std::nullopt, c.file_name).client_code, c.client);
    }
}

TEST(FyersNoteHeader, SideWordsAndDerivativeInstrumentLines) {
    // The whole word is compared, case included: buy and Sell give no side, and BS is not taken
    // for its first letter.
    const struct {
        std::string_view word;
        std::optional<char> side;
    } sides[] = {{"BUY", 'B'},           {"B", 'B'},          {"SELL", 'S'},
                 {"SALE", 'S'},          {"S", 'S'},          {"buy", std::nullopt},
                 {"Sell", std::nullopt}, {"BS", std::nullopt}};
    for (const auto& c : sides) {
        SCOPED_TRACE(std::string(c.word));
        EXPECT_EQ(parse_trade_side(c.word), c.side);
    }

    // Blanks or a tab may come before the instrument and it may stand on a later line of the text,
    // but nothing else may precede it on its line.
    EXPECT_TRUE(has_fyers_derivative_line("x\n   NSE-OPTIDX NIFTY 27JUN2024"));
    EXPECT_TRUE(has_fyers_derivative_line("BSE-FUTSTK"));
    EXPECT_TRUE(has_fyers_derivative_line("a\nBSE-OPT\nb"));
    EXPECT_TRUE(has_fyers_derivative_line("\tNSE-FUTIDX"));
    // Four lines that miss for different reasons share one text: small letters, a word in front,
    // another exchange, and equity instead of a derivative. Accepting a single one of them would
    // turn the result true.
    EXPECT_FALSE(has_fyers_derivative_line("nse-optidx\nx NSE-OPTIDX\nMCX-FUTCOM\nNSE-EQ"));
}

// ---------------------------------------------------------------------------
// FyersNotes
// ---------------------------------------------------------------------------

ContractNoteTrade plain_trade(std::string symbol, std::string exchange, Segment segment,
                              std::optional<Date> expiry, int64_t qty, std::string_view rate,
                              Paise net, char side) {
    // Fields without a parameter, such as order number, trade number, time and ISIN, keep their
    // defaults, because these plain-text lines do not carry them.
    ContractNoteTrade t;
    t.symbol = std::move(symbol);
    t.exchange = std::move(exchange);
    t.segment = segment;
    t.expiry = expiry;
    t.qty = qty;
    t.rate = dec(rate);
    t.net_total = net;
    t.side = side;
    return t;
}

TEST(FyersNotes, ReadsDerivativeAndCommodityLinesOfThePlainText) {
    const Date jun27 = make_date(2024, 6, 27);
    const Date jul5 = make_date(2024, 7, 5);
    // An absent trade means the line is passed over while the note still parses. A buy of 6025.00
    // is -602'500 paise. Fractions of a quantity end differently by kind of line: 1.5 on the
    // RELIANCE line is cut to 1, while SILVERM's 225000.00 / 90000.00 = 2.5 is rounded to 3. For
    // the net, 144000.90 lies 0.90 from 2 x 72000.00 and is kept; 144500.00 lies 500 away, so the
    // product 144000.00 is used.
    const struct {
        std::string_view line;
        std::optional<ContractNoteTrade> trade;
    } cases[] = {
        {"OPTIDX NIFTY 27JUN2024 CE 23000-NSE B 50 120.50 6025.00",
         plain_trade("OPTIDX NIFTY 27JUN2024 CE 23000", "NSE", FNO, jun27, 50, "120.50", -602'500,
                     'B')},
        {"OPTIDX NIFTY 27JUN2024 CE 23000-NSE S 50 120.50 6025.00",
         plain_trade("OPTIDX NIFTY 27JUN2024 CE 23000", "NSE", FNO, jun27, 50, "120.50", 602'500,
                     'S')},
        // A sell keeps the sign printed; a buy is never positive.
        {"OPTIDX NIFTY 27JUN2024 CE 23000-NSE S 50 120.50 -6025.00",
         plain_trade("OPTIDX NIFTY 27JUN2024 CE 23000", "NSE", FNO, jun27, 50, "120.50", -602'500,
                     'S')},
        {"OPTIDX NIFTY 27JUN2024 CE 23000-NSE B 50 120.50 -6025.00",
         plain_trade("OPTIDX NIFTY 27JUN2024 CE 23000", "NSE", FNO, jun27, 50, "120.50", -602'500,
                     'B')},
        {"OPTIDX NIFTY 27JUN2024 CE 23000- B 50 120.50 6025.00",
         plain_trade("OPTIDX NIFTY 27JUN2024 CE 23000", "NSE", FNO, jun27, 50, "120.50", -602'500,
                     'B')},
        // A dash standing alone as the exchange word adds no blank to the name.
        {"OPTIDX NIFTY 27JUN2024 CE 23000 - B 50 120.50 6025.00",
         plain_trade("OPTIDX NIFTY 27JUN2024 CE 23000", "NSE", FNO, jun27, 50, "120.50", -602'500,
                     'B')},
        {"FUTCOM CRUDEOIL 19JUN2024 FUT-MCX SELL 100 6500.00 650000.00",
         plain_trade("FUTCOM CRUDEOIL 19JUN2024 FUT", "MCX", Segment::Comm, make_date(2024, 6, 19),
                     100, "6500.00", 65'000'000, 'S')},
        {"FUTSTK X 27JUN2024 RELIANCE-BSE B 1.5 2900.00 4350.00",
         plain_trade("FUTSTK X 27JUN2024 RELIANCE", "BSE", FNO, jun27, 1, "2900.00", -435'000,
                     'B')},
        {"OPTIDX NIFTY 27JUN2024 CE 23000-NSE B fifty 120.50 6025.00", std::nullopt},
        {"OPTIDX NIFTY 27JUN2024 CE 23000-NSE X 50 120.50 6025.00", std::nullopt},
        // Commodity lines: the net printed last when it is within a rupee of
        // quantity times price, else the product; the quantity from the net.
        {"GOLDM 05JUL2024 FUT B 2 72000.00 0.00 144000.00",
         plain_trade("GOLDM 05JUL2024 FUT", "MCX", Segment::Comm, jul5, 2, "72000.00", -14'400'000,
                     'B')},
        {"GOLDM 05JUL2024 FUT S 2 72000.00 0.00 144000.90",
         plain_trade("GOLDM 05JUL2024 FUT", "MCX", Segment::Comm, jul5, 2, "72000.00", 14'400'090,
                     'S')},
        {"GOLDM 05JUL2024 FUT S 2 72000.00 0.00 144500.00",
         plain_trade("GOLDM 05JUL2024 FUT", "MCX", Segment::Comm, jul5, 2, "72000.00", 14'400'000,
                     'S')},
        {"SILVERM 05JUL2024 FUT MINI B 2.5 90000.00 225000.00",
         plain_trade("SILVERM 05JUL2024 FUT MINI", "MCX", Segment::Comm, jul5, 3, "90000.00",
                     -22'500'000, 'B')},
        {"GOLDM 05JUL2024 CF B 2 72000.00 0.00 144000.00", std::nullopt},
        {"GOLDM 05JUL2024 FUT BF S 2 72000.00 144000.00", std::nullopt},
        {"GOLDM 05JUL2024 FUT X Y Z 2 72000.00", std::nullopt},
        {"GOLDM 2024-07-05 FUT B 2 72000.00 0.00 144000.00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line));
        // The header has to come along, since a note without number and date fails as a whole and
        // no trade line could be judged.
        const ParsedContractNote n = parse(std::string(HEADER) + std::string(c.line));
        if (!c.trade) {
            EXPECT_TRUE(n.trades.empty());
            continue;
        }
        // Fatal, because the next line indexes the first trade and must not run on an empty list.
        ASSERT_EQ(n.trades.size(), 1u);
        EXPECT_EQ(n.trades[0], *c.trade);
    }
}

TEST(FyersNotes, ReadsTheCashTradesOfTheAnnexure) {
    // The two ISIN lines before the annexure supply symbol and ISIN for its records. Four of the
    // seven records are dropped, and the good ones between and after them still have to be read. A
    // kept record takes the second of its two times, 09:15:02 rather than 09:15:01, and its last
    // amount as the net.
    const std::string text = std::string(HEADER) +
                             "INE002A01018 RELIANCE RELIANCE INDUSTRIES LTD\n"
                             "INE002A01099 RELIANCE-PP RELIANCE PARTLY PAID\n"
                             "Trade Annexure\n"
                             "Order No Security Order Time Trade No Trade Time B/S Qty Rate\n"
                             // A time glued to the security is split off.
                             "1100000123456 RELIANCE-EQ09:15:01 2024000111 09:15:02 B 10 2500.00 "
                             "0.00 25000.00 E\n"
                             "1100000123457 RELIANCE-PP-BE 09:16:01 2024000112 09:16:02 S 2 "
                             "1200.00 0.00 2400.00\n"
                             // Derivatives, a contract date or no quantity: no trade.
                             "1100000123458 OPTIDX NIFTY 27JUN2024 23000.00 CE 10:15:31 "
                             "2024000113 10:15:32 B 50 120.50 0.00 6025.00\n"
                             "1100000123459 NIFTY 27JUN2024 10:15:33 2024000114 10:15:34 S 50 "
                             "120.50 0.00 6025.00\n"
                             "1100000123460 TCS-EQ 10:20:01 2024000115 10:20:02 S 0 3900.00 "
                             "0.00 0.00\n"
                             // A time after a digit stays glued: no record there.
                             "1100000123461 ABC1210:25:01 2024000116 10:25:02 B 1 10.00 0.00 "
                             "10.00\n"
                             // The last record ends the text.
                             "1100000123462 INFY-BE 10:30:01 2024000117 10:30:02 S 5 1500.00 "
                             "0.00 7500.00";
    const ParsedContractNote n = parse(text);
    // Exchange and expiry stay at their defaults in the expected trades. The net is passed already
    // signed, minus for a buy and plus for a sell.
    auto cash = [](std::string order, std::string trade_no, std::string time, std::string symbol,
                   std::string isin, int64_t qty, std::string_view rate, Paise net, char side) {
        ContractNoteTrade t;
        t.order_no = std::move(order);
        t.trade_no = std::move(trade_no);
        t.trade_time = std::move(time);
        t.symbol = std::move(symbol);
        t.isin = std::move(isin);
        t.qty = qty;
        t.rate = dec(rate);
        t.net_total = net;
        t.side = side;
        t.segment = CASH;
        return t;
    };
    // Comparing the whole list checks the order and the absence of the dropped records in one go.
    // INFY has no ISIN line, so its symbol is the printed security without the -BE ending and its
    // ISIN stays empty.
    EXPECT_EQ(n.trades, (std::vector<ContractNoteTrade>{
                            cash("1100000123456", "2024000111", "09:15:02", "RELIANCE",
                                 "INE002A01018", 10, "2500.00", -2'500'000, 'B'),
                            // The longest symbol of the ISIN lines that fits wins.
                            cash("1100000123457", "2024000112", "09:16:02", "RELIANCE-PP",
                                 "INE002A01099", 2, "1200.00", 240'000, 'S'),
                            cash("1100000123462", "2024000117", "10:30:02", "INFY", "", 5,
                                 "1500.00", 750'000, 'S')}));
}

// Trades come from the plain-text lines first, then the annexure, then the
// layout text; with an annexure, the layout gives only derivatives, and only
// when the plain text lists derivative instruments.
TEST(FyersNotes, TakesTradesFromEachTextInTurn) {
    const std::string plain_line = "OPTIDX NIFTY 27JUN2024 CE 23000-NSE B 50 120.50 6025.00";
    const std::string annexure =
        "Trade Annexure\n1100000123456 RELIANCE-EQ 09:15:01 2024000111 09:15:02 B 10 2500.00 "
        "0.00 25000.00";
    // Holds one derivative and one cash line whose security matches no ISIN line, so reading the
    // cash line shows up as a warning rather than a trade. The option is on BANKNIFTY and the
    // plain-text one on NIFTY, so a symbol tells which text its trade came from.
    const std::string layout =
        "NCLFO\n1100000123457 10:15:31 2024000112 10:15:32 OPTIDX BANKNIFTY 26JUN2024 50000.00 PE "
        "S 15 300.00 0.00 4500.00\n"
        "NCLCM\n1100000123458 10:20:01 2024000113 10:20:02 UNNAMED SECURITY S 5 3900.00 0.00 "
        "19500.00\n";
    const auto symbols = [](const ParsedContractNote& n) {
        std::vector<std::string> out;
        for (const ContractNoteTrade& t : n.trades) out.push_back(t.symbol);
        return out;
    };
    // Only the start of the message is matched, so warnings about other things, such as the
    // obligation table these short notes lack, are not counted.
    const auto unreadable = [](const ParsedContractNote& n) {
        return std::count_if(n.warnings.begin(), n.warnings.end(), [](const std::string& w) {
            return w.starts_with("could not read the security");
        });
    };
    using S = std::vector<std::string>;
    const std::string head = std::string(HEADER);

    // The NSE-OPTIDX line is no trade itself. It names a derivative instrument, and that is what
    // lets the layout's option in although an annexure is present.
    const ParsedContractNote all =
        parse(head + "NSE-OPTIDX BANKNIFTY\n" + plain_line + "\n" + annexure, layout);
    EXPECT_EQ(symbols(all), (S{"OPTIDX NIFTY 27JUN2024 CE 23000", "RELIANCE",
                               "OPTIDX BANKNIFTY 26JUN2024 50000.00 PE"}));
    // The layout's cash line is the annexure's business: no warning about it.
    EXPECT_EQ(unreadable(all), 0);

    // Without an instrument line the annexure keeps the layout's option out. The next check has no
    // annexure, yet a trade found in the plain text is enough for the layout to add none.
    EXPECT_EQ(symbols(parse(head + annexure, layout)), (S{"RELIANCE"}));
    EXPECT_EQ(symbols(parse(head + plain_line, layout)), (S{"OPTIDX NIFTY 27JUN2024 CE 23000"}));

    // With no trade in the plain text, the layout becomes the source for both kinds of line. The
    // option is read, and the unnamed security now costs one warning.
    const ParsedContractNote from_layout = parse(head, layout);
    EXPECT_EQ(symbols(from_layout), (S{"OPTIDX BANKNIFTY 26JUN2024 50000.00 PE"}));
    EXPECT_EQ(unreadable(from_layout), 1);
}

// The charges of the sample note, row by row, the segments of each row in
// the given order, zero figures left out.
std::vector<ContractNoteCharge> sample_charges(std::vector<Segment> order) {
    // Each column adds up to its net, in paise. Cash charges are 83 + 7 + 7 + 2'500 + 3 + 375 =
    // 2'975, and with the 2'500'000 pay-in that makes 2'502'975. F&O charges are 2'000 + 300 + 207
    // + 207 + 1 + 18 = 2'733, and with 602'500 that makes 605'233. Figures that break this balance
    // bring a warning, and the test of the generated notes expects none.
    const struct {
        ChargeHead head;
        Paise cash;
        Paise fno;
    } rows[] = {
        {H::Payin, -2'500'000, -602'500},
        {H::Brokerage, 0, -2'000},
        {H::Exch, -83, -300},
        {H::Cgst, -7, -207},
        {H::Sgst, -7, -207},
        {H::Stt, -2'500, 0},
        {H::Sebi, -3, -1},
        {H::Stamp, -375, -18},
        {H::Net, -2'502'975, -605'233},
    };
    std::vector<ContractNoteCharge> out;
    for (const auto& r : rows) {
        for (Segment s : order) {
            const Paise amount = s == CASH ? r.cash : r.fno;
            // Cash brokerage and F&O STT are the two zeros, so the 18 figures give 16 charges, the
            // same count the import test expects in the database.
            if (amount != 0) out.push_back({s, r.head, amount});
        }
    }
    return out;
}

// The rate of a layout-text trade line is its third number (here the
// brokerage column); the annexure gives the price.
void expect_sample_trades(const ParsedContractNote& n, bool annexure) {
    // Both trades are indexed below, so a wrong count has to stop here. A fatal check in a helper
    // ends only the helper; the calling test goes on with its other checks.
    ASSERT_EQ(n.trades.size(), 2u);
    const ContractNoteTrade& cash = n.trades[0];
    EXPECT_EQ(cash.symbol, "RELIANCE");
    EXPECT_EQ(cash.isin, "INE002A01018");
    EXPECT_EQ(cash.order_no, "1100000123456");
    EXPECT_EQ(cash.trade_no, "2024000111");
    EXPECT_EQ(cash.trade_time, "09:15:02");
    EXPECT_EQ(cash.qty, 10);
    EXPECT_EQ(cash.rate, dec(annexure ? "2500.00" : "0.00"));
    EXPECT_EQ(cash.net_total, -2'500'000);
    EXPECT_EQ(cash.segment, CASH);
    const ContractNoteTrade& option = n.trades[1];
    EXPECT_EQ(option.symbol, "OPTIDX NIFTY 27JUN2024 23000.00 CE");
    EXPECT_EQ(option.order_no, "1100000123457");
    EXPECT_EQ(option.trade_time, "10:15:32");
    EXPECT_EQ(option.qty, 50);
    // The same in both variants: an annexure gives no derivatives, so the option comes from the
    // layout text either way. The 20.00 is its brokerage, matching the 2'000 paise of F&O
    // brokerage among the charges.
    EXPECT_EQ(option.rate, dec("20.00"));
    EXPECT_EQ(option.net_total, -602'500);
    EXPECT_EQ(option.segment, FNO);
    // The contract date stays inside the symbol here, unlike the plain-text derivative lines,
    // which also fill the expiry.
    EXPECT_FALSE(option.expiry);
}

// The generated notes, as texts and through the PDF: the trade table read
// from the layout text with the layout's obligation table, and the annexure
// read from the plain text with the plain text's table (printed total first,
// the columns from the last).
TEST(FyersNotes, ReadsTheGeneratedNotes) {
    for (bool annexure : {false, true}) {
        SCOPED_TRACE(annexure ? "annexure" : "trade table");
        const test::FyersNoteSpec note_spec = test::sample_fyers_note(annexure);
        const std::string plain = test::fyers_note_plain_text(note_spec);
        const std::string layout = test::fyers_note_layout_text(note_spec);
        // The charges are compared as an ordered list, so the expected segment order has to follow
        // the table that was read: cash first from the layout text, F&O first from the plain text.
        const std::vector<ContractNoteCharge> charges =
            annexure ? sample_charges({FNO, CASH}) : sample_charges({CASH, FNO});

        const ParsedContractNote n = parse(plain, layout);
        EXPECT_EQ(n.cn_no, "1234567");
        EXPECT_EQ(n.trade_date, make_date(2024, 4, 1));
        EXPECT_EQ(n.client_code, "AB1234");
        expect_sample_trades(n, annexure);
        EXPECT_EQ(n.charges, charges);
        // Reading the first warning is fine on a clean note, because gtest evaluates the streamed
        // message only when the check fails, and then the list has an entry.
        EXPECT_TRUE(n.warnings.empty()) << n.warnings.front();

        // The texts taken out of the PDF have to equal the generated ones exactly, so the results
        // above hold for the PDF without parsing it again. A change of spacing in the writer or
        // the extractor shows up here.
        const std::string pdf = test::fyers_note_pdf(note_spec);
        auto pdf_plain = extract_pdf_plain_text(pdf, "");
        auto pdf_layout = extract_pdf_layout_text(pdf, "");
        ASSERT_TRUE(pdf_plain && pdf_layout);
        EXPECT_EQ(*pdf_plain, plain);
        EXPECT_EQ(*pdf_layout, layout);
    }
}

// Totals that do not add up travel with the note as warnings.
TEST(FyersNotes, WarnsWhenTheTableDoesNotAddUp) {
    test::FyersNoteSpec note_spec = test::sample_fyers_note(false);
    // Replaces the last obligation, which has to be the net row. Cash should come to -25,000.00 -
    // 29.75 = -25,029.75, so -25,029.70 is five paise off. The F&O net still fits its column, and
    // the total is the sum of the two nets, 25,029.70 + 6,052.33 = 31,082.03, which leaves exactly
    // one warning.
    note_spec.obligations.back() = {"Net Amount Receivable/(Payable By Client)",
                                    {"25,029.70 DR", "6,052.33 DR"},
                                    "31,082.03 DR"};
    const ParsedContractNote n =
        parse(test::fyers_note_plain_text(note_spec), test::fyers_note_layout_text(note_spec));
    EXPECT_EQ(n.warnings, std::vector<std::string>{
                              "CASH: pay-in -25,000.00 + charges -29.75 does not equal net "
                              "-25,029.70"});

    note_spec.obligations.clear();
    const ParsedContractNote bare = parse(test::fyers_note_plain_text(note_spec));
    // Fatal, since the first warning is read next. Further warnings are allowed; only the first
    // one is fixed.
    ASSERT_FALSE(bare.warnings.empty());
    EXPECT_EQ(bare.warnings.front(), "obligation table not found");
    EXPECT_TRUE(bare.charges.empty());
}

TEST(FyersNotes, ImportsAGeneratedNoteOnce) {
    for (bool annexure : {false, true}) {
        SCOPED_TRACE(annexure ? "annexure" : "trade table");
        const std::string pdf = test::fyers_note_pdf(test::sample_fyers_note(annexure));
        // The note is locked with capitals while the book request below carries the same text in
        // small letters, so the import has to change the case to open it.
        auto locked = test::encrypt_pdf(pdf, "ABCDE1234F", "owner", test::PdfCipher::Aes256);
        ASSERT_TRUE(locked) << locked.error();

        // Both variants carry note number 1234567, so each gets its own folder and book and the
        // counts start from nothing. The folder is declared first and therefore outlives the book.
        test::TempDataFolder folder;
        Book book = test::make_book(test::book_request("Holder", false, "abcde1234f"));
        // The file name holds another code, XX9999, but the account has to come from the text of
        // the note, AB1234.
        auto outcome = import_broker_file(book, "/downloads/fyers/CN_XX9999_APR.pdf", *locked);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->added, 1);
        EXPECT_EQ(outcome->accounts, std::vector<std::string>{"FYERS AB1234"});
        EXPECT_TRUE(outcome->messages.empty()) << outcome->messages.at(0);

        // The two blanks after CE in the expected text surround the option's empty ISIN. It has to
        // be stored as empty text, because a NULL operand would make the whole joined value NULL.
        auto trades = book.db.query_all<std::string>(
            "SELECT segment||' '||symbol||' '||isin||' '||qty||' '||net_total FROM trades "
            "ORDER BY id");
        ASSERT_TRUE(trades) << trades.error();
        EXPECT_EQ(*trades,
                  (std::vector<std::string>{"CASH RELIANCE INE002A01018 10 -2500000",
                                            "FNO OPTIDX NIFTY 27JUN2024 23000.00 CE  50 -602500"}));
        // HAVING narrows the result to two charge types per segment; the row count further down
        // covers the rest, eight non-zero figures for each of the two segments.
        auto charges = book.db.query_all<std::string>(
            "SELECT segment||' '||ctype||' '||SUM(amount) FROM cn_charges "
            "GROUP BY segment, ctype HAVING ctype IN ('PAYIN','NET') ORDER BY segment, ctype");
        ASSERT_TRUE(charges) << charges.error();
        EXPECT_EQ(*charges, (std::vector<std::string>{"CASH NET -2502975", "CASH PAYIN -2500000",
                                                      "FNO NET -605233", "FNO PAYIN -602500"}));
        EXPECT_EQ(test::count_rows(book, "cn_charges"), 16);

        // The same bytes again must leave the tables as they were. Added and skipped count notes,
        // not trades: one note with two trades gives 1.
        auto again = import_broker_file(book, "/downloads/fyers/CN_XX9999_APR.pdf", *locked);
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(again->added, 0);
        EXPECT_EQ(again->skipped, 1);
        EXPECT_EQ(test::count_rows(book, "contract_notes"), 1);
        EXPECT_EQ(test::count_rows(book, "trades"), 2);
    }
}

}  // namespace
}  // namespace qm
