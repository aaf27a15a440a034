/*
 * Answers requests from a map of path to bytes that tests fill, and builds the files they put
 * there. The serve methods write the map and the handler set up in the constructor reads it, both
 * under one mutex, because requests are handled while the test goes on. The free functions below
 * touch none of that state: they turn rows into CSV, NAV text or zips, which a test then hands to
 * a serve method.
 */
#include "support/fake_archive.h"

#include <httplib.h>

#include "fo_prices/fno_settlement_prices.h"
#include "prices/closing_prices.h"
#include "support/xlsx_builder.h"
#include "text/csv_reader.h"

namespace qm::test {

FakeArchive::FakeArchive() {
    site_.on_other_get([this](const httplib::Request& request, httplib::Response& response) {
        std::string body;
        bool found = false;
        {
            // The lock covers only the lookup and the copy of the bytes; the 404 or the file is
            // sent after it is released. The outage is tested first, so it also hits paths that
            // have a file.
            std::lock_guard lock(mutex_);
            if (outage_) {
                // Headers promise a body that never comes: the client sees the
                // connection end mid-answer.
                response.set_content_provider(
                    1024, "application/zip",
                    [](size_t, size_t, httplib::DataSink&) { return false; });
                return;
            }
            // A flag of its own marks a hit, so a file served with empty bytes still answers 200
            // and not 404.
            if (auto it = files_.find(request.path); it != files_.end()) {
                body = it->second;
                found = true;
            }
        }
        if (!found) {
            response.status = 404;
            response.set_content("<html><body>Not Found</body></html>", "text/html");
            return;
        }
        response.set_content(body, "application/octet-stream");
    });
}

void FakeArchive::serve(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Serving a path again replaces its bytes, and requests from then on get the new ones.
    files_[path] = std::move(bytes);
}

// The path comes from the function in the included price headers, not from a copy kept here, so
// the fake follows a change of that path but cannot show that it is wrong.
void FakeArchive::serve_equity(Date day, std::string zip) {
    serve(equity_bhavcopy_path(day), std::move(zip));
}

void FakeArchive::serve_fno(Date day, std::string zip) {
    serve(fno_bhavcopy_path(day), std::move(zip));
}

void FakeArchive::serve_older_fno(Date day, std::string zip) {
    serve(older_fno_bhavcopy_path(day), std::move(zip));
}

void FakeArchive::serve_nav(std::string text) {
    serve(std::string(AMFI_NAV_PATH), std::move(text));
}

void FakeArchive::fail_in_transport() {
    std::lock_guard lock(mutex_);
    outage_ = true;
}

std::vector<std::string> FakeArchive::requested_paths() const {
    std::vector<std::string> paths;
    // Read from the site's own log, not from the map, so paths that answered 404 are listed too,
    // and a path asked for twice appears twice.
    for (const SiteRequest& request : site_.requests()) paths.push_back(request.path);
    return paths;
}

std::string zip_one(const std::string& name, const std::string& content) {
    return build_zip({{name, content}});
}

std::string equity_bhavcopy_csv(const std::vector<EquityBhavRow>& rows,
                                const std::string& drop_column) {
    const std::vector<std::string> header = {
        "TradDt",  "BizDt",    "Sgmt",         "Src",        "FinInstrmTp", "FinInstrmId",
        "ISIN",    "TckrSymb", "SctySrs",      "OpnPric",    "HghPric",     "LwPric",
        "ClsPric", "LastPric", "PrvsClsgPric", "TtlTradgVol"};
    std::string csv;
    auto write = [&](const std::vector<std::string>& fields) {
        std::vector<std::string> kept;
        // Fields are matched to columns by position, so a row must have its fields in the header's
        // order and no more of them. Dropping "ISIN" leaves out index 6 of the header and of each
        // row; an empty or unknown name matches no column and drops nothing.
        for (size_t i = 0; i < fields.size(); ++i) {
            if (header[i] != drop_column) kept.push_back(fields[i]);
        }
        append_csv_record(csv, kept, "\n");
    };
    write(header);
    int id = 100;
    for (const EquityBhavRow& row : rows) {
        // The row's one close fills all six price columns, from open to previous close, and the
        // ids count up from 100, so the second row gets 101.
        write({row.trade_date, row.trade_date, "CM", "NSE", "STK", std::to_string(id++), row.isin,
               row.symbol, row.series, row.close, row.close, row.close, row.close, row.close,
               row.close, "1000"});
    }
    return csv;
}

std::string equity_bhavcopy_zip(const std::vector<EquityBhavRow>& rows) {
    // The entry's name is fixed and does not follow the rows' trade dates.
    return zip_one("BhavCopy_NSE_CM_0_0_0_20240328_F_0000.csv", equity_bhavcopy_csv(rows));
}

std::string fno_bhavcopy_zip(const std::vector<FnoBhavFileRow>& rows) {
    std::string csv;
    append_csv_record(csv,
                      {"TradDt", "BizDt", "Sgmt", "Src", "FinInstrmTp", "FinInstrmId", "ISIN",
                       "TckrSymb", "SctySrs", "XpryDt", "FininstrmActlXpryDt", "StrkPric", "OptnTp",
                       "FinInstrmNm", "ClsPric", "SttlmPric", "OpnIntrst"},
                      "\n");
    for (const FnoBhavFileRow& row : rows) {
        // The empty option alone marks a future: "" gives IDF, while "CE" gives IDO, and so would
        // the older format's "XX".
        const char* type = row.option.empty() ? "IDF" : "IDO";
        append_csv_record(
            csv,
            {"2025-03-28", "2025-03-28", "FO", "NSE", type, "35001", "", row.symbol, "", row.expiry,
             row.expiry, row.strike, row.option, row.name, row.settle, row.settle, "100"},
            "\n");
    }
    return zip_one("BhavCopy_NSE_FO_0_0_0_20250328_F_0000.csv", csv);
}

std::string older_fno_bhavcopy_zip(const std::vector<FnoBhavFileRow>& rows) {
    // The older files end the header and every row with an empty column.
    std::string csv =
        "INSTRUMENT,SYMBOL,EXPIRY_DT,STRIKE_PR,OPTION_TYP,OPEN,HIGH,LOW,CLOSE,SETTLE_PR,"
        "CONTRACTS,VAL_INLAKH,OPEN_INT,CHG_IN_OI,TIMESTAMP,\n";
    for (const FnoBhavFileRow& row : rows) {
        // Here a future is whatever is neither CE nor PE, so "XX" gives FUTIDX and "PE" gives
        // OPTIDX.
        const char* instrument = row.option == "CE" || row.option == "PE" ? "OPTIDX" : "FUTIDX";
        // The close is a constant 1 and only the settlement column carries the row's price, so a
        // reader that takes the wrong column gets 1.
        append_csv_record(csv,
                          {instrument, row.symbol, row.expiry, row.strike, row.option, "1", "1",
                           "1", "1", row.settle, "10", "1.5", "100", "0", "28-MAR-2024", ""},
                          "\n");
    }
    return zip_one("fo28MAR2024bhav.csv", csv);
}

std::string amfi_nav_text(const std::vector<NavLine>& lines) {
    std::string text =
        "Scheme Code;ISIN Div Payout/ ISIN Growth;ISIN Div Reinvestment;Scheme Name;Net Asset "
        "Value;Date\r\n\r\nOpen Ended Schemes(Debt Scheme - Banking and PSU Fund)\r\n\r\n"
        "Example Mutual Fund\r\n\r\n";
    for (const NavLine& line : lines) {
        // Fields are joined as they are, with no quoting, so a semicolon inside a name would shift
        // the columns after it.
        text += line.code + ";" + line.isin_growth + ";" + line.isin_reinvest + ";" + line.name +
                ";" + line.nav + ";" + line.date + "\r\n";
    }
    return text;
}

}  // namespace qm::test
