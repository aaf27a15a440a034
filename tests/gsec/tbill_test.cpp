/*
 * Table tests for reading, writing and normalising treasury bill symbols, and for telling
 * government securities from other symbols. Reading accepts the markers T, TB and D between the
 * term and a ddmmyy date, while writing gives only D, so normalising brings the spellings of one
 * bill together.
 */
#include "gsec/tbill.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Codes, TbillSymbols) {
    struct Case {
        std::string_view symbol;
        std::optional<TbillSymbol> want;
    };
    // Outer spaces and letter case are forgiven, but an inner space is not. Two-digit years can
    // fall in either century: 70 reads as 1970 and 25 as 2025. The long run of digits must fail as
    // a whole, not overflow or be read by its last three.
    const Case cases[] = {
        {"364D110925", TbillSymbol{364, make_date(2025, 9, 11)}},
        {"91TB010125", TbillSymbol{91, make_date(2025, 1, 1)}},
        {"182t150624", TbillSymbol{182, make_date(2024, 6, 15)}},
        {" 91tb010125 ", TbillSymbol{91, make_date(2025, 1, 1)}},
        {"91T290224", TbillSymbol{91, make_date(2024, 2, 29)}},
        {"364D010170", TbillSymbol{364, make_date(1970, 1, 1)}},
        {"364 D110925", std::nullopt},
        {"90D010125", std::nullopt},
        {"364D11092025", std::nullopt},
        {"364D11092", std::nullopt},
        {"364X110925", std::nullopt},
        {"364TBD110925", std::nullopt},
        {"364D290223", std::nullopt},  // no 29 February in 2023
        {"364D320125", std::nullopt},
        {"D110925", std::nullopt},
        {"99999999999999999999364D110925", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol));
        EXPECT_EQ(parse_tbill_symbol(c.symbol), c.want);
    }
    EXPECT_EQ(format_tbill_symbol(364, make_date(2025, 9, 11)), "364D110925");
    EXPECT_EQ(format_tbill_symbol(91, make_date(2005, 1, 1)), "91D010105");
}

TEST(Codes, GovernmentSecurities) {
    struct Case {
        std::string_view symbol, normalised;
    };
    const Case cases[] = {
        {"91TB010125", "91D010125"},   {"182t150624", "182D150624"},
        {" 364T110925", "364D110925"}, {"364D110925", "364D110925"},
        {"GOLDBEES", "GOLDBEES"},      {" GOLDBEES ", " GOLDBEES "},  // not trimmed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.symbol));
        EXPECT_EQ(normalise_gsec_symbol(c.symbol), c.normalised);
    }

    // Either argument can decide: a bill symbol needs no ISIN, and X passes on IN00 alone. The
    // prefix is case-sensitive, and IN0 is too short.
    EXPECT_TRUE(is_government_security("182t150624", ""));
    EXPECT_TRUE(is_government_security("734GS2035", "IN0020200012"));
    EXPECT_TRUE(is_government_security("X", "IN00"));
    EXPECT_FALSE(is_government_security("734GS2035", "in0020200012"));
    EXPECT_FALSE(is_government_security("INFY", "INE009A01021"));
    EXPECT_FALSE(is_government_security("INFY", "IN0"));
}

}  // namespace
}  // namespace qm
