// The labels the Trading and Charges pages show for segment and P&L-kind
// codes.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// The display label of a segment or P&L-kind code, by exact, case-sensitive
// match of the whole code: "" and "GENERAL" read "General", "CASH" "Cash",
// "FNO" "F&O", "COMM" "Commodity", "CDS" "Currency", "MF" "Mutual funds",
// "INTRADAY" "Intraday", "DELIVERY" "Delivery"; any other code is shown as
// it is.
std::string segment_display_label(std::string_view code);

}  // namespace qm
