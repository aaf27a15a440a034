// Raw contract-note rows written straight into a book, for the benchmarks
// that generate their own notes.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "dates/date.h"
#include "db/database.h"
#include "money/money.h"

namespace qm::bench {

inline void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// One contract_notes row; returns its id.
inline int64_t insert_contract_note(Database& db, int64_t broker_account_id,
                                    const std::string& cn_no, Date date) {
    must(db.execute("INSERT INTO contract_notes(broker_account_id,cn_no,trade_date) "
                    "VALUES(?1,?2,?3)",
                    broker_account_id, cn_no, iso_date(date))
             .has_value(),
         "contract note");
    return db.last_insert_rowid();
}

// One CASH trade of a note: security `security` as SYM{n} with ISIN
// INE{100000 + n}A01{suffix}, at trade time 10:00:0{k}, brokerage
// "{qty % 7}.50", net total `signed_value` (negative for a purchase).
inline void insert_cash_trade(Database& db, int64_t cn_id, int k, int security,
                              const std::string& isin_suffix, char side, int64_t qty,
                              Paise signed_value) {
    must(db.execute("INSERT INTO trades(cn_id,segment,trade_time,symbol,isin,side,qty,"
                    "brokerage,rate,net_total) VALUES(?1,'CASH',?2,?3,?4,?5,?6,?7,'0',?8)",
                    cn_id, "10:00:0" + std::to_string(k), "SYM" + std::to_string(security),
                    "INE" + std::to_string(100000 + security) + "A01" + isin_suffix,
                    std::string(1, side), qty, std::to_string(qty % 7) + ".50", signed_value)
             .has_value(),
         "trade");
}

// The note's charge lines of one segment, then its NET: `net` plus every
// charge.
inline void insert_note_charges(Database& db, int64_t cn_id, const char* segment,
                                std::span<const std::pair<const char*, Paise>> charges, Paise net) {
    for (const auto& [head, amount] : charges) {
        net += amount;
        must(db.execute("INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,?2,?3,?4)",
                        cn_id, segment, head, amount)
                 .has_value(),
             "charge");
    }
    must(db.execute("INSERT INTO cn_charges(cn_id,segment,ctype,amount) VALUES(?1,?2,'NET',?3)",
                    cn_id, segment, net)
             .has_value(),
         "net");
}

}  // namespace qm::bench
