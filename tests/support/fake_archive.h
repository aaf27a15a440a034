// A fake of NSE's archive of daily files and of AMFI's portal on the
// loopback, on test::FakeSite: it serves generated bhavcopies and NAV texts
// at the paths the market-data jobs ask for, answers 404 elsewhere, logs
// every request and can fail every request in transport (the answer is cut
// off after its headers). The builders write the files themselves: CSV and
// NAV texts with the exchange's and the association's columns, zipped.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dates/date.h"
#include "support/fake_site.h"

namespace qm::test {

class FakeArchive {
  public:
    FakeArchive();

    // "http://127.0.0.1:<port>": the archive's and the portal's base address.
    std::string origin() const { return site_.origin(); }

    // Serves the bytes at a path, or the day's file at its archive path.
    void serve(const std::string& path, std::string bytes);
    void serve_equity(Date day, std::string zip);
    void serve_fno(Date day, std::string zip);
    void serve_older_fno(Date day, std::string zip);
    void serve_nav(std::string text);

    // From now on every request (served paths included) fails in transport.
    void fail_in_transport();

    // The paths asked for, in arrival order.
    std::vector<std::string> requested_paths() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    bool outage_ = false;
    // Last, so that it goes first: its server stops, and the handlers it
    // is running end, before the state they use is gone.
    FakeSite site_;
};

// A zip holding one deflated entry.
std::string zip_one(const std::string& name, const std::string& content);

// One row of an equity bhavcopy (current format).
struct EquityBhavRow {
    std::string isin;
    std::string symbol;
    std::string series = "EQ";
    std::string close;
    std::string trade_date = "2024-03-28";
};

// The CSV text of an equity bhavcopy with the exchange's columns; without
// the named column when drop_column is given.
std::string equity_bhavcopy_csv(const std::vector<EquityBhavRow>& rows,
                                const std::string& drop_column = "");
// The same, zipped as the archive serves it.
std::string equity_bhavcopy_zip(const std::vector<EquityBhavRow>& rows);

// One row of an F&O bhavcopy. Dates as "%Y-%m-%d" for the current format
// and "%d-%b-%Y" for the older; option "" (current) or "XX" (older) for a
// future.
struct FnoBhavFileRow {
    std::string symbol;
    std::string name;  // FinInstrmNm; unused by the older format
    std::string expiry;
    std::string strike;
    std::string option;
    std::string settle;
};

std::string fno_bhavcopy_zip(const std::vector<FnoBhavFileRow>& rows);
std::string older_fno_bhavcopy_zip(const std::vector<FnoBhavFileRow>& rows);

// One scheme line of the NAV file: code;ISIN payout/growth;ISIN
// reinvestment;name;NAV;date.
struct NavLine {
    std::string code;
    std::string isin_growth;
    std::string isin_reinvest;
    std::string name;
    std::string nav;
    std::string date;  // "%d-%b-%Y"
};

// The NAV file as the portal writes it: its heading, a blank line, a scheme
// category, a fund house and then the schemes, CRLF line ends.
std::string amfi_nav_text(const std::vector<NavLine>& lines);

}  // namespace qm::test
