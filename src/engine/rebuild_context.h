// The working state of one rebuild, handed by reference to every stage,
// and the engine's system accounts by code.
//
// Everything here lives for one call of rebuild_books and is dropped with
// it. Maps are ordered maps throughout: stages walk them, and what they
// write must come out in the same order on every rebuild.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corporate/corporate_actions.h"
#include "dates/date.h"
#include "db/segment.h"
#include "engine/ledger_records.h"
#include "engine/lots.h"
#include "engine/posting_rows.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;
struct LedgerMatchPrefix;
struct LedgerMatchAhead;

// The system accounts every book must have, in the order they are looked up.
inline constexpr std::array<std::string_view, 31> ENGINE_ACCOUNT_CODES = {
    "CAPITAL",       "DRAWINGS",     "BANK",         "INV_EQ",        "GAIN_ST",
    "SPEC",          "FNO_PNL",      "COMM_PNL",     "FNO_POS",       "FNO_MTM",
    "SUSPENSE",      "CHG_DIFF",     "ROUND",        "EXP_BROKERAGE", "EXP_STT",
    "EXP_CTT",       "EXP_OTHER",    "EXP_DP",       "EXP_AMC",       "EXP_PG",
    "EXP_CALLTRADE", "EXP_INTEREST", "INC_DIVIDEND", "INC_OTHER",     "INV_MF",
    "MF_GAIN_ST",    "MF_GAIN_LT",   "INV_GSEC",     "GSEC_GAIN_ST",  "INC_GSEC_DISCOUNT",
    "APP_MONEY",
};

// Expense accounts of older releases, dropped by every rebuild once nothing
// refers to them.
inline constexpr std::array<std::string_view, 5> OBSOLETE_EXPENSE_CODES = {
    "EXP_EXCH", "EXP_CLEARING", "EXP_GST", "EXP_SEBI", "EXP_STAMP",
};

// Account code -> account id for the 31 engine codes plus GAIN_LT and
// GSEC_GAIN_LT, which fall back to the short-term accounts in books that
// have none (a trader's).
using AccountCodeMap = std::map<std::string, int64_t, std::less<>>;

// Looks up the 31 codes in order, then the two long-term codes with their
// fallbacks. Fails with "system account {} missing" for the first code the
// book lacks.
Result<AccountCodeMap> build_account_code_map(Book& book);

// The id the map holds for one of its 33 codes. Asking for any other code
// is a fault of the caller (asserted; 0 in a release build).
int64_t mapped_account_id(const AccountCodeMap& codes, std::string_view code);

// The ids of an account code map by code through a small open-addressed
// table, for the lookups the walk makes for nearly every line it posts. It
// views the map's keys, so it serves only while the map keeps them.
class AccountCodeIndex {
  public:
    explicit AccountCodeIndex(const AccountCodeMap& codes);
    // The id of the code, or nullptr when the map has no such code.
    const int64_t* find(std::string_view code) const {
        for (size_t slot = hash(code) & (SLOTS - 1);; slot = (slot + 1) & (SLOTS - 1)) {
            const Slot& entry = slots_[slot];
            if (entry.code.data() == nullptr) return nullptr;
            if (entry.code == code) return &entry.id;
        }
    }

  private:
    static constexpr size_t SLOTS = 128;
    struct Slot {
        std::string_view code;  // a null view marks a free slot
        int64_t id = 0;
    };
    static size_t hash(std::string_view code) {
        size_t h = 14695981039346656037ull;
        for (char c : code) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return h ^ (h >> 29);
    }
    std::array<Slot, SLOTS> slots_{};
};

// Key of an open derivative position.
struct DerivativePositionKey {
    int64_t broker_account_id = 0;
    Segment segment = Segment::Fno;
    std::string symbol;
    auto operator<=>(const DerivativePositionKey&) const = default;
};

// A derivative position's key as views, to look a contract up without
// copying its symbol.
struct ContractKeyView {
    int64_t broker_account_id = 0;
    Segment segment = Segment::Fno;
    std::string_view symbol;
    bool operator==(const ContractKeyView&) const = default;
};

struct ContractKeyHash {
    size_t operator()(const ContractKeyView& key) const {
        size_t h = std::hash<std::string_view>{}(key.symbol);
        h ^= static_cast<size_t>(key.broker_account_id) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<size_t>(key.segment) << 56;
        return h;
    }
};

// One open part of a derivative position.
struct PositionPart {
    int64_t qty = 0;  // signed: long positive, short negative
    Decimal price;    // per unit
};

// An amount posted to FNO_MTM.
struct LedgerMtmEntry {
    int64_t broker_account_id = 0;
    Date date;
    Paise amount = 0;
};

// A day on which a broker account traded derivatives, with its turnover.
struct DerivativeDay {
    int64_t broker_account_id = 0;
    Date date;
    Paise turnover = 0;
};

// The estimated charges of a trade-book derivative day the ledger left
// unsettled.
struct DerivativeDayCharges {
    int64_t broker_account_id = 0;
    Date date;
    Paise amount = 0;  // positive
};

// One entry of the note walk's day list: a broker account that traded
// derivatives on the day, with the segment of its first derivative trade.
struct DayAccount {
    int64_t broker_account_id = 0;
    Segment segment = Segment::Fno;
    bool operator==(const DayAccount&) const = default;
};
using DayAccounts = std::vector<DayAccount>;

class TradebookRowsPrefetch;
struct ReadContractNotes;
template <class T>
class BookReadAhead;

// Contract symbol -> its latest expiry, or none when none is on record.
using ContractExpiries = std::map<std::string, std::optional<Date>, std::less<>>;

struct RebuildContext {
    // Sets the book, the account codes, the trader flag, the books' start
    // and the first year end; everything else starts empty.
    RebuildContext(Book& book, AccountCodeMap account_codes);
    RebuildContext(const RebuildContext&) = delete;
    RebuildContext& operator=(const RebuildContext&) = delete;

    Book& book;  // its connection runs the rebuild's transaction
    const AccountCodeMap account_codes;
    const AccountCodeIndex account_index;  // of account_codes
    bool trader = false;
    Date books_start;
    // The next 31 March the note walk will pass; moved forward by the
    // year-end stage.
    Date next_year_end;

    std::vector<CorporateAction> corporate_actions;  // by ex-date, symbol, kind
    size_t corporate_action_cursor = 0;              // actions applied so far

    LotQueues lot_queues;
    // (broker part of a queue key, symbol) -> queue key.
    std::map<std::pair<std::string, std::string>, std::string> symbol_queue_index;
    std::vector<UnheldSale> unheld_sales;
    UnheldSaleIndex unheld_sale_index;  // deliver_unheld_sales's own

    // broker account id -> (first, last) broker-ledger date.
    std::map<int64_t, std::pair<Date, Date>> ledger_date_ranges;
    // broker account id -> its mutual-fund ledger entries in ledger order.
    std::map<int64_t, std::vector<MfLedgerEntry>> mf_ledger_entries;
    // Ledger line ids already used to settle mutual-fund notes.
    std::set<int64_t> mf_ledger_lines_used;
    // Normalised treasury-bill symbol -> ISIN.
    std::map<std::string, std::string, std::less<>> tbill_isins;
    std::vector<TbillBid> tbill_bids;
    // The ledger lines load_ledger_lines read (with their labels), until the
    // ledger matching takes them (match_ledger_obligations_shared).
    std::optional<std::vector<LedgerLine>> loaded_ledger_lines;
    // The part of the ledger matching shared by the rebuild's two matches
    // (match_ledger_obligations_shared).
    std::shared_ptr<LedgerMatchPrefix> ledger_match_prefix;
    // That part while it is made on a thread of its own; it takes the place
    // of the one above once a match asks for it.
    std::future<std::shared_ptr<LedgerMatchPrefix>> ledger_match_prefix_made;
    // The last match begun beside the note walk (start_ledger_match_ahead).
    std::shared_ptr<LedgerMatchAhead> ledger_match_ahead;
    std::vector<GsecLedgerLine> gsec_ledger_lines;
    std::set<int64_t> gsec_line_ids;

    // Closed positions stay as empty queues; keys are never removed.
    std::map<DerivativePositionKey, std::deque<PositionPart>> open_positions;
    // broker account id -> the keys of its queues that hold a part, for the
    // flat-day stage. A writer that changes a queue calls
    // track_open_position; the stage builds the index again whenever
    // open_positions has a key count other than the one it was kept for.
    std::map<int64_t, std::set<DerivativePositionKey>> open_position_index;
    size_t open_position_index_size = 0;
    // broker account id -> the expiries of the contracts the index holds
    // for it, so that the flat-day stage asks for the latest alone. A
    // contract whose expiry has not been read yet waits unread until the
    // stage needs it. Kept with the index, while every expiry it needed
    // could be read (else the stage looks at the index's keys one by one).
    struct HeldExpiries {
        std::map<Date, size_t> by_date;  // expiry -> contracts
        size_t without = 0;              // contracts without an expiry on record
        std::set<DerivativePositionKey> unread;
    };
    std::map<int64_t, HeldExpiries> open_position_expiries;
    bool open_position_expiries_known = true;
    std::map<DerivativePositionKey, Paise> position_carry;
    std::map<DerivativePositionKey, Date> last_traded;
    // The note walk's way to one contract's entries in the three maps above,
    // which never lose a key: by views of the key in open_positions. A key
    // that maps here has an entry in each of the three.
    struct ContractEntries {
        const DerivativePositionKey* key = nullptr;
        std::deque<PositionPart>* parts = nullptr;
        Paise* carry = nullptr;
        Date* last_traded = nullptr;
    };
    std::unordered_map<ContractKeyView, ContractEntries, ContractKeyHash> contract_entries;
    std::map<std::pair<int64_t, Segment>, Paise> segment_mtm;
    std::vector<LedgerMtmEntry> futures_mtm;
    std::vector<DerivativeDay> derivative_days;
    std::vector<DerivativeDayCharges> derivative_day_charges;
    // broker account id -> (day, segment) in order of recording.
    std::map<int64_t, std::vector<std::pair<Date, Segment>>> flat_days;
    // Contract symbol -> its expiry, or none when none is on record.
    ContractExpiries expiry_cache;
    // Every symbol's expiry being read beside the first stages; once taken,
    // every_expiry_cached says the cache holds them all.
    std::shared_ptr<BookReadAhead<ContractExpiries>> contract_expiries;
    bool every_expiry_cached = false;

    // The rows the note walk derives, held back while it runs.
    PostingRows posting_rows;
    // The trade book's rows and the broker ledger's lines being read beside
    // the first stages, for build_tradebook_notes and load_ledger_lines;
    // none when they are not.
    std::shared_ptr<TradebookRowsPrefetch> tradebook_rows;
    std::shared_ptr<BookReadAhead<std::vector<LedgerLine>>> ledger_lines;
    // The contract notes being read beside the first stages, for
    // load_contract_notes; none when they are not.
    std::shared_ptr<BookReadAhead<ReadContractNotes>> contract_notes;

    uint64_t vouchers_posted = 0;  // by post_engine_voucher
    uint64_t warnings_raised = 0;  // by warn_issue; INFO issues are not counted

    // The issues raised while they are held (hold_issues), in the order
    // raised, until write_held_issues writes them.
    struct HeldIssue {
        std::optional<Date> date;
        bool warning = false;
        std::string message;
    };
    std::optional<std::vector<HeldIssue>> held_issues;
};

// The id of one of the 33 codes through the context's map.
inline int64_t mapped_account_id(const RebuildContext& context, std::string_view code) {
    if (const int64_t* id = context.account_index.find(code)) return *id;
    return mapped_account_id(context.account_codes, code);
}

}  // namespace qm
