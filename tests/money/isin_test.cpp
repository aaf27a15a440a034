#include "money/isin.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(OpeningHoldings, IsinCheckDigitAndShape) {
    struct Case {
        const char* text;
        bool shape;
        bool valid;
    };
    const Case cases[] = {
        {"INE009A01021", true, true},    {"INE002A01018", true, true},
        {"US0378331005", true, true},    {"INE009A01022", true, false},  // check digit off by one
        {"INE009A01201", true, false},                                   // two digits swapped
        {"ine009a01021", false, false},                                  // lower case
        {" INE009A01021", false, false}, {"INE009A0102", false, false},  // eleven characters
        {"INE009A0102X", false, false},  // a letter in place of the check digit
        {"1NE009A01021", false, false},  // the country is two letters
        {"INE009A-1021", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(has_isin_shape(c.text), c.shape);
        EXPECT_EQ(is_valid_isin(c.text), c.valid);
    }
}

}  // namespace
}  // namespace qm
