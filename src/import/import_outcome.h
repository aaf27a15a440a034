// What one import of a broker file did, as every import path reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dates/date.h"

namespace qm {

// The first and last date a file covers.
using DatePeriod = std::pair<Date, Date>;

struct ImportOutcome {
    // Notices and warnings for the user, in the order they arose.
    std::vector<std::string> messages;
    // "{broker} {client_code}" of each broker account the file was stored
    // under, each once, in order of first use.
    std::vector<std::string> accounts;
    // "Contract notes", "Trade book" or "Funds ledger".
    std::string kind;
    // Notes or rows newly stored.
    int64_t added = 0;
    // Notes or rows the book already held.
    int64_t skipped = 0;
    // Absent when nothing in the file carries a date.
    std::optional<DatePeriod> period;
};

inline constexpr std::string_view IMPORT_KIND_CONTRACT_NOTES = "Contract notes";
inline constexpr std::string_view IMPORT_KIND_TRADE_BOOK = "Trade book";
inline constexpr std::string_view IMPORT_KIND_FUNDS_LEDGER = "Funds ledger";

}  // namespace qm
