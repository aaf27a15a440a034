// Symbols told from their first character to be no treasury bill, against
// the full reading of the trimmed, upper-cased text (reached by a leading
// space, which the quick test lets through and trimming removes).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gsec/tbill.h"

namespace qm {
namespace {

TEST(FastPathsEqual, TbillSymbolsReadAsTheirTrimmedText) {
    std::mt19937_64 random(91);
    const std::string firsts[] = {"9",    "1",    "3",        "D",  "t",        "N",
                                  "-",    "#",    " ",        "\t", "\xc2\xa0", "\xe2\x80\x83",
                                  "\x7f", "\x01", "\xc3\xa9", ""};
    const std::string rests[] = {"1D010125",  "64D110925", "82TB150624", "1tb010125 ", "IFTY",
                                 "64d290223", "1T290224",  "",           " 91D010125", "NFY"};
    for (int n = 0; n < 2000; ++n) {
        std::string symbol = firsts[random() % std::size(firsts)];
        if (random() % 3 == 0) symbol += firsts[random() % std::size(firsts)];
        symbol += rests[random() % std::size(rests)];
        SCOPED_TRACE(symbol);
        EXPECT_EQ(parse_tbill_symbol(symbol), parse_tbill_symbol(" " + symbol));
    }
}

}  // namespace
}  // namespace qm
