// Market segments of trades, charges and voucher lines, stored in the book
// as their code text.
#pragma once

#include <optional>
#include <string_view>

namespace qm {

enum class Segment {
    Cash = 0,  // equity cash market, delivery and intraday
    Fno = 1,   // equity and index futures and options
    Comm = 2,  // commodity derivatives
    Cds = 3,   // currency derivatives
    Mf = 4,    // mutual funds
};

// The code text stored in the book: "CASH", "FNO", "COMM", "CDS", "MF".
std::string_view segment_code(Segment segment);

// The segment whose code is exactly the text (case-sensitive, no trimming);
// none for any other text, the empty text included.
std::optional<Segment> parse_segment_code(std::string_view text);

}  // namespace qm
