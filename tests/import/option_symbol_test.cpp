/*
 * Pins which symbols count as options: OPTIDX by its prefix, others by an upper-case CE or PE
 * ending, even with blanks after it; OP, a lower-case ce and empty text do not.
 */
#include "import/option_symbol.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(OptionSymbol, PrefixSuffixAndCase) {
    const struct {
        const char* symbol;
        bool option;
    } cases[] = {
        {"OPTIDX", true},
        {"NIFTY24DEC24000CE", true},
        {"PE", true},
        {"OP", false},
        {"NIFTYFUT", false},
        {"NIFTY24DEC24000ce", false},
        {"GOLD24DECPE  ", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.symbol);
        EXPECT_EQ(is_option_symbol(c.symbol), c.option);
    }
}

}  // namespace
}  // namespace qm
