#include "engine/account_totals.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "db/book.h"

namespace qm {

namespace {

// The lines found in the book, with their voucher's date as it is now: a
// line numbered at or below the bound was there before the rebuild wrote
// any. The rowid range reads no index of the lines.
constexpr std::string_view FOUND_LINES_QUERY =
    "SELECT l.account_id, l.amount, v.date FROM voucher_lines l LEFT JOIN vouchers v ON "
    "v.id=l.voucher_id WHERE l.id<=?1";

// Accounts looked for in a flat list up to this many, else by halves.
constexpr size_t FLAT_SEARCH_UP_TO = 16;

// A date's fields as one number, so that any date told of, valid or not,
// keeps its own key and its own text.
uint32_t date_key(Date date) {
    const auto year = static_cast<uint32_t>(static_cast<int>(date.year()) + 32768);
    return year << 16 | static_cast<unsigned>(date.month()) << 8 |
           static_cast<unsigned>(date.day());
}

// One account's sums while they are gathered.
struct Gathered {
    bool odd = false;                                             // left to SQL
    Int128 magnitude = 0;                                         // of every amount seen
    AccountDateSums sums;                                         // the found lines'
    std::unordered_map<uint32_t, std::pair<Date, Int128>> noted;  // by date_key

    // Counts the amount's magnitude; false (and odd) once they leave 64 bits.
    bool take(int64_t amount) {
        magnitude += amount < 0 ? -static_cast<Int128>(amount) : Int128{amount};
        if (magnitude > std::numeric_limits<int64_t>::max()) odd = true;
        return !odd;
    }
};

}  // namespace

Int128 AccountDateSums::before(std::string_view date, bool through) const {
    Int128 balance = undated;
    const auto end = through ? by_date.upper_bound(date) : by_date.lower_bound(date);
    for (auto it = by_date.begin(); it != end; ++it) balance += it->second;
    return balance;
}

Status AccountTotals::add(Book& book, const VoucherDraft& draft) {
    if (!first_id_read_) {
        auto highest =
            book.db.query_one<std::optional<int64_t>>("SELECT MAX(id) FROM voucher_lines");
        if (!highest) return fail(std::move(highest).error());
        found_through_ = highest->value_or(std::nullopt);
        first_id_read_ = true;
    }
    if (!check_voucher_draft(draft)) return {};
    for (const VoucherLineDraft& line : draft.lines) {
        if (line.amount != 0) lines_.push_back(Line{line.account_id, line.amount, draft.date});
    }
    return {};
}

Result<std::map<int64_t, AccountDateSums>> AccountTotals::sums(
    Book& book, std::span<const int64_t> accounts) const {
    std::map<int64_t, AccountDateSums> out;
    // At the top of the range SQLite numbers new lines where it finds room.
    if (accounts.empty() || found_through_ == std::numeric_limits<int64_t>::max()) return out;
    std::map<int64_t, Gathered> gathered;
    for (int64_t account : accounts) gathered.try_emplace(account);
    // Every line told of is looked for among the accounts, which are few
    // (the ledger accounts of the broker accounts): in a flat list while
    // they are, searched from the start.
    std::vector<int64_t> ids;
    std::vector<Gathered*> of_id;
    for (auto& [id, account] : gathered) {
        ids.push_back(id);
        of_id.push_back(&account);
    }
    const auto find = [&](int64_t id) -> Gathered* {
        if (ids.size() <= FLAT_SEARCH_UP_TO) {
            for (size_t k = 0; k < ids.size(); ++k) {
                if (ids[k] == id) return of_id[k];
            }
            return nullptr;
        }
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        return it != ids.end() && *it == id ? of_id[static_cast<size_t>(it - ids.begin())]
                                            : nullptr;
    };

    // Before any line was noted every line is one found in the book.
    if (!first_id_read_ || found_through_) {
        auto st = book.db.prepare(FOUND_LINES_QUERY);
        if (!st) return fail(std::move(st).error());
        st->bind(1, first_id_read_ ? *found_through_ : std::numeric_limits<int64_t>::max());
        while (st->step()) {
            // An account id that is no integer is none of the accounts.
            if (st->column_type(0) != ColumnType::Integer) continue;
            Gathered* found = find(st->column_int64(0));
            if (!found || found->odd) continue;
            Gathered& account = *found;
            if (st->column_type(1) != ColumnType::Integer) {
                account.odd = true;
                continue;
            }
            const int64_t amount = st->column_int64(1);
            if (!account.take(amount)) continue;
            switch (st->column_type(2)) {
                case ColumnType::Text:
                    account.sums.by_date[st->column_text(2)] += amount;
                    break;
                case ColumnType::Blob:
                    break;
                default:  // no voucher, or a date that sorts before every text
                    account.sums.undated += amount;
                    break;
            }
        }
        if (auto done = st->status(); !done) return fail(std::move(done).error());
    }

    for (const Line& line : lines_) {
        Gathered* account = find(line.account_id);
        if (!account || account->odd || !account->take(line.amount)) continue;
        account->noted.try_emplace(date_key(line.date), line.date, 0).first->second.second +=
            line.amount;
    }

    for (auto& [account_id, account] : gathered) {
        if (account.odd) continue;
        for (const auto& [key, dated] : account.noted) {
            account.sums.by_date[iso_date(dated.first)] += dated.second;
        }
        out.emplace(account_id, std::move(account.sums));
    }
    return out;
}

}  // namespace qm
