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
