#include "money/pan.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

TEST(Codes, PanShape) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"ABCPE1234F", true},
        {"  ABCPE1234F \t", true},
        {"\xC2\xA0"
         "ABCPE1234F",
         true},                 // no-break space is trimmed too
        {"ABCDE1234F", false},  // D is no kind of holder
        {"ABCGE1234F", true},
        {"abcpe1234f", false},
        {"ABCPE1234", false},
        {"ABCPE12345", false},  // tenth is a digit
        {"ABCPE1234FG", false},
        {"AB1PE1234F", false},
        {"ABCPE12X4F", false},
        {"ABC PE1234F", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(is_valid_pan(c.text), c.valid);
    }
}

TEST(Codes, MaskPan) {
    struct Case {
        std::string_view text, want;
    };
    const Case cases[] = {
        {"ABCPE1234F", "ABCPEXXXXF"},
        {" abcpe1234f ", "abcpeXXXXf"},
        {"0123456789", "01234XXXX9"},  // any ten ASCII characters
        {"ABCPE1234", "ABCPE1234"},
        {"  ABCPE1234  ", "ABCPE1234"},
        {"ABCPE12\xC3\xA9", "ABCPE12\xC3\xA9"},  // ten bytes, nine characters
        {"ABCPE123\xE2\x82\xB9", "ABCPE123\xE2\x82\xB9"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(mask_pan(c.text), c.want);
    }
}

TEST(Codes, MaskPanInText) {
    struct Case {
        std::string_view text, pan, want;
    };
    const Case cases[] = {
        {"PAN ABCPE1234F, again abcpe1234f.", "ABCPE1234F", "PAN ABCPEXXXXF, again abcpeXXXXf."},
        {"ABCPE1234FABCPE1234F", " abcpe1234f ", "ABCPEXXXXFABCPEXXXXF"},
        {"no pan here", "ABCPE1234F", "no pan here"},
        {"ABCPE1234", "ABCPE1234F", "ABCPE1234"},
        // A message with a rupee sign must not show the PAN in the clear.
        {"\xE2\x82\xB9 1,500 owed by ABCPE1234F (\xE2\x82\xB9)", "ABCPE1234F",
         "\xE2\x82\xB9 1,500 owed by ABCPEXXXXF (\xE2\x82\xB9)"},
        {"note_ABCPE1234F_\xC3\xA9t\xC3\xA9.pdf: wrong password", "abcpe1234F",
         "note_ABCPEXXXXF_\xC3\xA9t\xC3\xA9.pdf: wrong password"},
        // Invalid UTF-8 around it does not matter either.
        {"\xFF"
         "ABCPE1234F\xFE",
         "ABCPE1234F",
         "\xFF"
         "ABCPEXXXXF\xFE"},
        // A PAN that is not ten ASCII characters masks nothing.
        {"ABCPE1234F", "ABCPE123", "ABCPE1234F"},
        {"ABCPE1234F", "", "ABCPE1234F"},
        {"ABCPE123\xE2\x82\xB9", "ABCPE123\xE2\x82\xB9", "ABCPE123\xE2\x82\xB9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(mask_pan_in_text(c.text, c.pan), c.want);
    }
}

}  // namespace
}  // namespace qm
