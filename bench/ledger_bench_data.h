// A generated broker ledger of 20,000 lines with 5,000 notes (half
// contract notes of the cash segment, half trade-book notes of F&O) of two
// broker accounts, in a book of its own in a temporary data folder: the
// input of the ledger matching and ledger voucher benchmarks.
//
// Each note day of an account has its settlement (contract notes within 5
// paise, trade-book days within their tolerance, one in ten split over two
// bill lines), an STT line for one settlement in four, and charges,
// transfers and margin lines that settle nothing.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "charges/trade_note.h"
#include "db/accounts.h"
#include "db/book.h"

namespace qm_bench {

namespace fs = std::filesystem;

constexpr int NOTES = 5000;
constexpr int LEDGER_LINES = 20000;

inline void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

struct LedgerBenchData {
    fs::path dir;
    std::optional<qm::Book> book;
    std::vector<qm::TradeNote> notes;
    int64_t lines = 0;

    LedgerBenchData() {
        std::string pattern = (fs::temp_directory_path() / "qm-ledger-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        setenv("QUILLMARSH_DATA", dir.c_str(), 1);
        auto created = qm::create_book(
            qm::NewAccountRequest{"Ledger match", "ABCDE1234F", qm::make_date(2022, 4, 1), false});
        if (!created) throw std::runtime_error(created.error());
        book.emplace(std::move(*created));
        generate();
    }
    ~LedgerBenchData() {
        book.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void line(int64_t account, qm::Date date, const std::string& particulars,
              const char* cost_center, const char* vtype, qm::Paise amount) {
        ++lines;
        must(book->db
                 .execute("INSERT INTO broker_ledger(broker_account_id,line_no,date,particulars,"
                          "cost_center,vtype,debit,credit,balance,is_opening) "
                          "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?2,0)",
                          account, lines, qm::iso_date(date), particulars, cost_center, vtype,
                          amount < 0 ? -amount : 0, amount > 0 ? amount : 0)
                 .has_value(),
             "ledger line");
    }

    void generate() {
        const int64_t accounts[2] = {
            qm::find_or_create_broker_account(*book, "ZERODHA", "AB1234")->broker_account_id,
            qm::find_or_create_broker_account(*book, "FYERS", "XY9876")->broker_account_id,
        };
        auto tx = book->db.begin();
        if (!tx) throw std::runtime_error(tx.error());
        for (int n = 0; n < NOTES; ++n) {
            const int64_t account = accounts[n % 2];
            // Five notes of each account a day from 1 April 2022.
            const qm::Date date = qm::add_days(qm::make_date(2022, 4, 1), n / 10);
            const bool tradebook = (n / 2) % 2 == 1;
            const qm::Segment segment = tradebook ? qm::Segment::Fno : qm::Segment::Cash;
            const qm::Paise value = 100000 + (n * 7919) % 5000000;
            const qm::Paise cost = 2000 + n % 500;
            const qm::Paise net = (n % 3 == 0 ? value : -value) - cost;

            qm::TradeNote note;
            note.broker_label = "BROKER " + std::to_string(account);
            note.note_number = (tradebook ? "TB-" : "CN-") + std::to_string(n);
            note.broker_account_id = account;
            note.trade_date = date;
            note.kind = tradebook ? qm::NoteKind::TradeBook : qm::NoteKind::ContractNote;
            note.charges = {{segment, qm::ChargeHead::Brokerage, -cost},
                            {segment, qm::ChargeHead::Net, net}};
            qm::NoteTrade trade;
            trade.symbol = tradebook ? (n % 5 == 0 ? "NIFTY24DECFUT" : "NIFTY24DEC24000CE")
                                     : "SYM" + std::to_string(n % 300);
            trade.qty = 75;
            trade.side = n % 3 == 0 ? 'S' : 'B';
            trade.net_total = n % 3 == 0 ? value : -value;
            trade.segment = segment;
            note.trades = {trade};
            notes.push_back(std::move(note));

            const char* centre = tradebook ? "NSE-F&O" : "NSE-EQ";
            const std::string settlement = std::to_string(100000 + n);
            // The ledger settles within the note's tolerance.
            const qm::Paise ledger_net = tradebook ? net + (n % 7) * 100 : net + n % 5;
            if (n % 10 == 0) {
                line(account, date, "Bill entry for " + settlement + " part 1", centre, "Journal",
                     ledger_net / 2);
                line(account, date, "Bill entry for " + settlement + " part 2", centre, "Journal",
                     ledger_net - ledger_net / 2);
            } else if (n % 4 == 0) {
                line(account, date, "Net obligation for Settlement Number: " + settlement, centre,
                     "Journal", ledger_net + 1500);
                line(account, date, "Securities Transaction Tax on NSE for " + settlement, centre,
                     "Journal", -1500);
            } else {
                line(account, date, "Net settlement for " + settlement, centre, "Book Voucher",
                     ledger_net);
            }
        }
        // The rest: lines that settle nothing.
        for (int k = 0; lines < LEDGER_LINES; ++k) {
            const int64_t account = accounts[k % 2];
            const qm::Date date = qm::add_days(qm::make_date(2022, 4, 1), (k / 6) % (NOTES / 10));
            const char* texts[3] = {"DP charges for ISIN ", "Funds added ", "Margin blocked "};
            line(account, date, texts[k % 3] + std::to_string(k), "NSE-EQ",
                 k % 3 == 1 ? "Bank Receipt" : "Journal", k % 3 == 1 ? 100000 : -1000 - k % 900);
        }
        if (auto done = qm::commit_book_transaction(std::move(*tx)); !done) {
            throw std::runtime_error(done.error());
        }
    }
};

// The one generated book of the benchmark run, made on first use.
inline LedgerBenchData& ledger_bench_data() {
    static LedgerBenchData data;
    return data;
}

}  // namespace qm_bench
