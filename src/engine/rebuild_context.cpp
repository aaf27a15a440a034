#include "engine/rebuild_context.h"

#include <cassert>

#include "db/accounts.h"
#include "db/book.h"
#include "db/book_settings.h"

namespace qm {

namespace {

// A long-term code maps to its own account where the book has one (an
// investor's) and to the short-term account otherwise (a trader's, where
// such gains are business income).
void map_with_fallback(Book& book, AccountCodeMap& codes, std::string_view code,
                       std::string_view fallback) {
    auto id = find_account_id_by_code(book, code);
    codes.emplace(std::string(code), id ? *id : codes.at(std::string(fallback)));
}

}  // namespace

Result<AccountCodeMap> build_account_code_map(Book& book) {
    AccountCodeMap codes;
    for (std::string_view code : ENGINE_ACCOUNT_CODES) {
        auto id = find_account_id_by_code(book, code);
        if (!id) return fail(std::move(id).error());
        codes.emplace(std::string(code), *id);
    }
    map_with_fallback(book, codes, "GAIN_LT", "GAIN_ST");
    map_with_fallback(book, codes, "GSEC_GAIN_LT", "GSEC_GAIN_ST");
    return codes;
}

int64_t mapped_account_id(const AccountCodeMap& codes, std::string_view code) {
    auto it = codes.find(code);
    assert(it != codes.end() && "the engine asked for an account code it does not map");
    return it == codes.end() ? 0 : it->second;
}

AccountCodeIndex::AccountCodeIndex(const AccountCodeMap& codes) {
    // Kept at most half full, so a probe ends soon; a larger map is looked
    // up through itself alone.
    if (codes.size() > SLOTS / 2) return;
    for (const auto& [code, id] : codes) {
        size_t slot = hash(code) & (SLOTS - 1);
        while (slots_[slot].code.data() != nullptr) slot = (slot + 1) & (SLOTS - 1);
        slots_[slot] = Slot{std::string_view(code), id};
    }
}

RebuildContext::RebuildContext(Book& book_in, AccountCodeMap codes)
    : book(book_in),
      account_codes(std::move(codes)),
      account_index(account_codes),
      trader(book_in.trader),
      books_start(book_in.books_from),
      next_year_end(financial_year_bounds(book_in.books_from).end) {}

}  // namespace qm
