/*
 * Writes fetched or typed market data into the book's tables and reads back whether today's price
 * fetch was done. The two batch writers open a transaction, return early on a failure so that the
 * commit is not reached, and write their fetch mark inside that transaction, so the mark and the
 * data appear together. set_deriv_price opens no transaction, and store_year_end_prices calls it
 * price by price, so prices stored before a failure stay. prices_fetch_due reads the mark that
 * store_price_quotes leaves.
 */
#include "prices/market_apply.h"

#include <set>

namespace qm {

Status set_deriv_price(Book& book, Date date, std::string_view symbol,
                       const std::optional<Decimal>& price, std::string_view source) {
    const std::string day = iso_date(date);
    if (price) {
        // A second price for the same date and symbol overwrites both price and source, so a typed
        // price can replace a fetched one and the reverse.
        auto written = book.db.execute(
            "INSERT INTO deriv_prices(date,symbol,price,source) VALUES(?1,?2,?3,?4) "
            "ON CONFLICT(date,symbol) DO UPDATE SET price=excluded.price, source=excluded.source",
            day, symbol, price->normalized().to_string(), source);
        if (!written) return std::unexpected(written.error());
        return {};
    }
    // Deleting a row that does not exist is no SQL error, so clearing a price that was not stored
    // succeeds.
    auto removed =
        book.db.execute("DELETE FROM deriv_prices WHERE date=?1 AND symbol=?2", day, symbol);
    if (!removed) return std::unexpected(removed.error());
    return {};
}

Status store_corporate_action_batch(Book& book, const CorporateActionBatch& batch, Date today) {
    auto tx = book.db.begin();
    if (!tx) return std::unexpected(tx.error());
    const std::string from = iso_date(batch.from);
    // BETWEEN includes both end dates, and "%Y-%m-%d" text sorts in date order, so comparing
    // strings is enough. Clearing first also removes actions that the new batch no longer lists,
    // which the inserts alone would leave behind.
    if (auto cleared = book.db.execute(
            "DELETE FROM corporate_actions WHERE source='NSE' AND ex_date BETWEEN ?1 AND ?2", from,
            iso_date(batch.to));
        !cleared) {
        return std::unexpected(cleared.error());
    }
    for (const CorporateAction& action : batch.actions) {
        std::optional<std::string> record;
        if (action.record_date) record = iso_date(*action.record_date);
        if (auto inserted = book.db.execute(
                "INSERT OR REPLACE INTO corporate_actions(symbol,ex_date,record_date,kind,a,b,"
                "subject,source) VALUES(?1,?2,?3,?4,?5,?6,?7,'NSE')",
                action.symbol, iso_date(action.ex_date), record,
                corporate_action_kind_code(action.kind), action.a.to_string(), action.b.to_string(),
                action.subject);
            !inserted) {
            return std::unexpected(inserted.error());
        }
    }
    // Reached for an empty batch too, so a year without actions still counts as fetched.
    if (auto fetched = book.db.execute(
            "INSERT OR REPLACE INTO ca_fetches(fy_start, fetched_on) VALUES(?1, ?2)", from,
            iso_date(today));
        !fetched) {
        return std::unexpected(fetched.error());
    }
    return tx->commit();
}

bool same_corporate_actions(const std::vector<CorporateAction>& a,
                            const std::vector<CorporateAction>& b) {
    // The size check keeps b[i] in range in the loop; two empty lists are the same.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const CorporateAction& x = a[i];
        const CorporateAction& y = b[i];
        // Decimal compares by value, so a ratio read back as 1.0 equals 1.
        if (x.symbol != y.symbol || x.ex_date != y.ex_date || x.record_date != y.record_date ||
            x.kind != y.kind || x.a != y.a || x.b != y.b || x.subject != y.subject ||
            x.into_symbol != y.into_symbol) {
            return false;
        }
    }
    return true;
}

Result<int64_t> store_price_quotes(Book& book, const std::vector<PriceQuote>& quotes, Date today) {
    // Builds the same kind of key as PriceQuote::key: the ISIN, or the symbol where a lot has
    // none. Comparing with the symbol alone would miss quotes keyed by ISIN.
    auto keys = book.db.query_all<std::string>(
        "SELECT DISTINCT CASE WHEN isin<>'' THEN isin ELSE symbol END FROM lots");
    if (!keys) return std::unexpected(keys.error());
    const std::set<std::string> held(keys->begin(), keys->end());

    auto tx = book.db.begin();
    if (!tx) return std::unexpected(tx.error());
    int64_t changed = 0;
    for (const PriceQuote& quote : quotes) {
        if (!held.contains(quote.key)) continue;
        // The WHERE clause applies only on a conflict. With a stored as_of of 2024-03-28, a quote
        // of 2024-03-27 leaves the row alone and adds nothing to the count, while one of
        // 2024-03-28 overwrites it.
        auto rows = book.db.execute(
            "INSERT INTO prices(isin,price,as_of,source) VALUES(?1,?2,?3,?4) "
            "ON CONFLICT(isin) DO UPDATE SET price=excluded.price, as_of=excluded.as_of, "
            "source=excluded.source WHERE excluded.as_of >= prices.as_of",
            quote.key, quote.price.to_string(), iso_date(quote.as_of), quote.source);
        if (!rows) return std::unexpected(rows.error());
        changed += *rows;
    }
    // Written even when no quote matched a lot, so such a fetch also counts as today's.
    if (auto meta = book.db.execute(
            "INSERT OR REPLACE INTO meta(key,value) VALUES('prices_fetched',?1)", iso_date(today));
        !meta) {
        return std::unexpected(meta.error());
    }
    if (auto done = tx->commit(); !done) return std::unexpected(done.error());
    return changed;
}

bool prices_fetch_due(Book& book, Date today) {
    auto value =
        book.db.query_one<std::string>("SELECT value FROM meta WHERE key='prices_fetched'");
    // The first test covers a failed query, the second a missing row; both make the fetch due.
    if (!value || !*value) return true;
    const std::optional<Date> fetched = parse_iso_date(**value);
    return !fetched || *fetched != today;
}

YearEndPricesStored store_year_end_prices(Book& book, const FnoPricesResult& result) {
    YearEndPricesStored outcome;
    for (const FnoSettlementPrice& price : result.prices) {
        if (auto stored = set_deriv_price(book, price.date, price.symbol, price.price, "NSE");
            !stored) {
            // The count is left as it stands, so the caller gets both the error and the number of
            // prices already committed.
            outcome.error = stored.error();
            return outcome;
        }
        ++outcome.stored;
    }
    return outcome;
}

}  // namespace qm
