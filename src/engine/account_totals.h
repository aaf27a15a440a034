// The voucher lines a rebuild writes, summed by account and voucher date as
// they are posted, so that its closing stages (the year-end true-up and the
// opening checks) take the books' balances without summing voucher_lines
// back. The lines the rebuild found in the book (those of the manual
// vouchers it kept) are read once, when the sums are asked for.
//
// The lines found in the book are told from the rebuild's own by their id:
// the highest id in voucher_lines is read before the first line the totals
// are told of is written, and every line written after it is numbered
// above it. So every line written from then on must go through add.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dates/date.h"
#include "db/vouchers.h"
#include "money/decimal.h"
#include "money/money.h"
#include "result.h"

namespace qm {

struct Book;

// One account's lines as SQL sums them by their voucher's date, compared as
// text: a line without a voucher (or whose voucher's date is no text and no
// blob) counts on every date, one whose voucher is dated by a blob (which
// sorts after every text) on none.
struct AccountDateSums {
    Int128 undated = 0;
    std::map<std::string, Int128, std::less<>> by_date;  // by the voucher's date text

    // The sum of the lines counting before the date, or also on it when
    // through.
    Int128 before(std::string_view date, bool through) const;
    bool operator==(const AccountDateSums&) const = default;
};

class AccountTotals {
  public:
    // Notes the non-zero lines of a voucher about to be written, on its
    // date; a voucher check_voucher_draft refuses is not counted. The first
    // call reads the highest line id of the book. Fails with the database's
    // text.
    Status add(Book& book, const VoucherDraft& draft);

    // The sums of each of the accounts (duplicates allowed), over the lines
    // noted and those found in the book, each by its voucher's date as the
    // book holds it now. An account whose lines SQL might not sum alike is
    // left out, for the caller to sum in SQL: one with an amount that is no
    // integer, or whose amounts' magnitudes add up beyond 64 bits (where a
    // sum in SQL may overflow, which it reports). So is every account when
    // the line ids reached the top of their range and the rebuild's lines
    // cannot be told by id. Fails with the database's text.
    Result<std::map<int64_t, AccountDateSums>> sums(Book& book,
                                                    std::span<const int64_t> accounts) const;

  private:
    struct Line {
        int64_t account_id = 0;
        Paise amount = 0;
        Date date;
    };

    bool first_id_read_ = false;
    // The highest line id before the first noted line was written; none
    // when voucher_lines was empty.
    std::optional<int64_t> found_through_;
    std::vector<Line> lines_;
};

}  // namespace qm
