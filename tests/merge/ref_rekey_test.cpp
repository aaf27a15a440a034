/*
 * Checks the rewriting of stored reference strings when records get new ids: an id becomes id ×
 * 1000 + k, and the text around it stays as it was. The first test drives the rewrite from a kind
 * and a bare reference, the second from one string that carries its kind in front of a colon, and
 * the third pins down the field splitting. A reference that cannot be rewritten is expected as
 * nullopt, not as the unchanged text.
 */
#include "merge/ref_rekey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm {
namespace {

TEST(RefRekey, SourceReferencesByKind) {
    struct Case {
        const char* source;
        const char* ref;
        // Added to the thousandfold id, not appended as digits: "-7" with 1 gives -7000 + 1 =
        // -6999.
        int k;
        std::optional<std::string> rekeyed;
    };
    const Case cases[] = {
        {"CN", "117", 2, "117002"},
        {"CN", "+5", 0, "5000"},
        {"CN", "-7", 1, "-6999"},
        {"CN", "", 2, std::nullopt},
        {"CN", "-", 2, std::nullopt},
        {"CN", "12a", 2, std::nullopt},
        {"CN", " 12", 2, std::nullopt},
        {"CN", "9223372036854775807", 0, std::nullopt},  // id x 1000 overflows
        {"CN", "9223372036854775808", 0, std::nullopt},  // beyond 64 bits
        {"CN", "9223372036854775", 807, "9223372036854775807"},
        {"CN", "-9223372036854775", 0, "-9223372036854775000"},
        {"TB", "5|2024-07-01", 2, "5002|2024-07-01"},
        {"TB", "5|2024-07-01|GS|91D050625", 3, "5003|2024-07-01|GS|91D050625"},
        {"TB", "x|2024-07-01", 2, std::nullopt},
        {"MTM", "exp:5:NIFTY24DECFUT", 2, "exp:5002:NIFTY24DECFUT"},
        {"MTM", "flat:5:2024-07-01", 1, "flat:5001:2024-07-01"},
        {"MTM", "fv:2025-03-31:5:BANKNIFTY", 2, "fv:2025-03-31:5002:BANKNIFTY"},
        {"MTM", "fv-rev:2025-04-01:5:BANKNIFTY", 2, "fv-rev:2025-04-01:5002:BANKNIFTY"},
        {"MTM", "fv:2025-03-31", 2, std::nullopt},
        {"MTM", "other:5:X", 2, std::nullopt},
        {"MTM", "exp", 2, std::nullopt},
        {"LEDGER", "8812", 2, "8812002"},
        {"LEDGER", "YE-2024-25:3", 2, "YE-2024-25:3002"},
        {"LEDGER", "YE-2024-25", 2, std::nullopt},
        {"LEDGER", "YE-2024-25:x", 2, std::nullopt},
        {"LEDGER", "YE", 2, std::nullopt},
        {"MANUAL", "17", 2, std::nullopt},
        {"OPENING", "", 2, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.ref);
        EXPECT_EQ(rekey_source_ref(c.source, c.ref, c.k), c.rekeyed);
    }
}

TEST(RefRekey, RoundTripReferences) {
    EXPECT_EQ(rekey_round_trip_ref("TB:5|2024-07-01", 2), "TB:5002|2024-07-01");
    EXPECT_EQ(rekey_round_trip_ref("CN:41", 0), "CN:41000");
    EXPECT_EQ(rekey_round_trip_ref("MTM:exp:5:NIFTYFUT", 1), "MTM:exp:5001:NIFTYFUT");
    // The kind ends at the first colon and later colons belong to the reference, so "CN41", which
    // has none, gives nothing.
    EXPECT_EQ(rekey_round_trip_ref("OPENING:", 2), std::nullopt);
    EXPECT_EQ(rekey_round_trip_ref("CN41", 2), std::nullopt);
    EXPECT_EQ(rekey_round_trip_ref("MANUAL:41", 2), std::nullopt);
}

TEST(RefRekey, SplitFields) {
    // An empty text is one empty field, not zero fields, and a separator at the end opens one
    // more.
    EXPECT_EQ(split_ref_fields("", ':'), std::vector<std::string_view>{""});
    EXPECT_EQ(split_ref_fields("a::b:", ':'), (std::vector<std::string_view>{"a", "", "b", ""}));
}

}  // namespace
}  // namespace qm
