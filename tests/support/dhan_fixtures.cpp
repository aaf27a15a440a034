/*
 * Assembles Dhan report JSON by joining text, without a JSON library. Each trade or ledger entry
 * becomes one object through ObjectWriter, and dhan_report puts the finished objects into the
 * envelope. Field values are copied in as they stand, so a test can also produce malformed or
 * oddly typed members.
 */
#include "support/dhan_fixtures.h"

#include <fmt/format.h>

#include <utility>

namespace qm::test {

namespace {

// Collects the members of one object in the order of the calls. The empty out_ doubles as the mark
// that no member has been written yet, which decides between the opening brace and a comma.
class ObjectWriter {
  public:
    void member(std::string_view key, std::string_view json_text) {
        // Empty means no characters at all. A JSON empty string is two quote characters, so it is
        // written as a member.
        if (json_text.empty()) return;
        out_ += out_.empty() ? "{" : ",";
        out_ += fmt::format("\"{}\":{}", key, json_text);
    }
    std::string done() { return out_.empty() ? "{}" : out_ + "}"; }

  private:
    std::string out_;
};

}  // namespace

// The arguments differ in form: expiry and trade_number are plain text and get their quotes here,
// while option_type must arrive as JSON text with its quotes included. Fields not set here keep
// the cash trade's defaults, such as the buy side and the trade date.
DhanTrade dhan_nifty_contract(std::string expiry, std::string option_type,
                              std::string trade_number) {
    DhanTrade t;
    t.isin_number = "\"\"";
    t.security_id = "\"43210\"";
    t.qty = "50";
    t.exchange = "\"NSE\"";
    t.segment = "\"D\"";
    // The comparison includes the quotes, so a bare XX would yield OPTIDX. It also has to come
    // before option_type is moved from below.
    t.instrument = option_type == "\"XX\"" ? "\"FUTIDX\"" : "\"OPTIDX\"";
    t.trade_price = "112.35";
    t.custom_symbol_name = "\"Nifty Contract\"";
    t.scrip_name = "\"NIFTY 2024 CONTRACT\"";
    t.expiry_date = "\"" + expiry + "\"";
    t.option_type = std::move(option_type);
    t.strike_price = "22500.00";
    t.exchange_trade_number = "\"" + trade_number + "\"";
    return t;
}

std::string dhan_trade_element(const DhanTrade& t) {
    ObjectWriter w;
    w.member("remarks_1", t.remarks_1);
    w.member("trade_date", t.trade_date);
    w.member("isin_number", t.isin_number);
    w.member("security_id", t.security_id);
    w.member("market_rate", t.market_rate);
    w.member("qty", t.qty);
    w.member("buy_sell_ind", t.buy_sell_ind);
    w.member("exchange", t.exchange);
    w.member("segment", t.segment);
    w.member("instrument", t.instrument);
    w.member("trade_price", t.trade_price);
    w.member("custom_symbol_name", t.custom_symbol_name);
    w.member("scrip_name", t.scrip_name);
    w.member("expiry_date", t.expiry_date);
    w.member("option_type", t.option_type);
    w.member("strike_price", t.strike_price);
    w.member("order_no", t.order_no);
    w.member("exchange_trade_number", t.exchange_trade_number);
    w.member("trade_time", t.trade_time);
    return w.done();
}

std::string dhan_ledger_element(const DhanLedgerEntry& e) {
    ObjectWriter w;
    w.member("narration", e.narration);
    w.member("voucherdate", e.voucherdate);
    w.member("narration_description", e.narration_description);
    w.member("voucherdesc", e.voucherdesc);
    w.member("exchange", e.exchange);
    w.member("custom_segment", e.custom_segment);
    w.member("debit", e.debit);
    w.member("credit", e.credit);
    w.member("runbal", e.runbal);
    return w.done();
}

std::string dhan_report(std::string_view kind, std::string_view client_id,
                        const std::vector<std::string>& elements, std::string_view from_date,
                        std::string_view to_date) {
    std::string data;
    for (const std::string& e : elements) {
        if (!data.empty()) data += ",\n  ";
        data += e;
    }
    // Doubled braces are fmt's escape for literal ones. With no elements, data is an array holding
    // just white space, which is still valid JSON. The kind, client and dates are not escaped, so
    // a quote or backslash in them would break the envelope.
    return fmt::format(
        "{{\"dhan_report\":\"{}\",\"client_id\":\"{}\",\"from_date\":\"{}\",\"to_date\":\"{}\","
        "\"data\":[\n  {}\n]}}\n",
        kind, client_id, from_date, to_date, data);
}

std::string dhan_tradebook_report(const std::vector<DhanTrade>& trades,
                                  std::string_view client_id) {
    std::vector<std::string> elements;
    for (const DhanTrade& t : trades) elements.push_back(dhan_trade_element(t));
    // The envelope keeps dhan_report's default period, April 2024, whatever dates the trades
    // carry.
    return dhan_report("tradebook", client_id, elements);
}

std::string dhan_ledger_report(const std::vector<DhanLedgerEntry>& entries,
                               std::string_view client_id) {
    std::vector<std::string> elements;
    for (const DhanLedgerEntry& e : entries) elements.push_back(dhan_ledger_element(e));
    return dhan_report("ledger", client_id, elements);
}

}  // namespace qm::test
