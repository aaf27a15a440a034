/*
 * Checks the text that amounts, numbers and times are shown as, and the dates that users may type,
 * mostly through tables of input and expected result. The last test also depends on the process's
 * time zone, which a scoped helper sets and puts back.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <memory>

#include "gdrive/drive_types.h"
#include "support/temp_data_folder.h"
#include "ui/ui_format.h"

namespace qm {
namespace {

TEST(UiFormatting, CompactRupeesPickTheUnitBeforeRounding) {
    struct Case {
        double amount;
        const char* text;
    };
    // K is a thousand, L a hundred thousand and Cr ten million. 99999.999 is still below one L, so
    // it is shown in K and rounds to 100 K, not 1 L. Negative zero loses its sign.
    for (const Case c :
         {Case{0, "₹ 0"}, Case{-0.0, "₹ 0"}, Case{-250000, "₹ -2.5 L"}, Case{12345678, "₹ 1.23 Cr"},
          Case{999.999, "₹ 1000"}, Case{999.5, "₹ 999.5"}, Case{1000, "₹ 1 K"},
          Case{-10000000, "₹ -1 Cr"}, Case{99999.999, "₹ 100 K"}, Case{0.004, "₹ 0"}}) {
        EXPECT_EQ(format_rupees_compact(c.amount), c.text) << c.amount;
    }
}

TEST(UiFormatting, TrimmedNumbersKeepAtMostTwoDecimals) {
    struct Case {
        double value;
        const char* text;
    };
    // Rounds to two decimals, then drops trailing zeros and a bare point: 100.001 becomes 100.00
    // and then 100, while 10 keeps its own zero.
    for (const Case c :
         {Case{2.5, "2.5"}, Case{3, "3"}, Case{0.004, "0"}, Case{1234.567, "1234.57"},
          Case{10, "10"}, Case{100.001, "100"}, Case{0.1, "0.1"}}) {
        EXPECT_EQ(format_float_trimmed(c.value), c.text) << c.value;
    }
}

TEST(UiFormatting, TypedDatesAreReadStrictlyInFourForms) {
    const Date march5 = make_date(2025, 3, 5);
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // The day comes first unless the year leads. Impossible days are refused, not rolled into the
    // next month.
    for (const Case& c :
         {Case{" 05-03-2025 ", march5}, Case{"05/03/2025", march5}, Case{"2025-03-05", march5},
          Case{"05.03.2025", march5}, Case{"5-3-2025", march5},
          Case{"29-02-2024", make_date(2024, 2, 29)}, Case{"31-02-2024", std::nullopt},
          Case{"5 March 2025", std::nullopt}, Case{"05-03-25", std::nullopt},
          Case{"05-03-2025x", std::nullopt}, Case{"", std::nullopt}, Case{"  \t ", std::nullopt}}) {
        EXPECT_EQ(parse_user_date(c.text), c.date) << '"' << c.text << '"';
    }
}

// Sets the local time zone for one scope, and back.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone)
        : env_(std::make_unique<test::ScopedEnv>("TZ", zone)) {
        tzset();
    }
    ~ScopedTimeZone() {
        // The variable must be back before tzset reads it. A plain member would be restored only
        // after this body, hence the pointer.
        env_.reset();
        tzset();
    }

  private:
    std::unique_ptr<test::ScopedEnv> env_;
};

TEST(UiFormatting, ABackupTimeIsShownInLocalTime) {
    ScopedTimeZone kolkata("Asia/Kolkata");
    DriveFile file;
    // The stored time is UTC, and Kolkata is 5:30 ahead: 08:37 becomes 14:07.
    file.created = DateTime{make_date(2025, 3, 5), TimeOfDay{8, 37, 0}};
    EXPECT_EQ(format_timestamp_short(file), "05 Mar 2025, 14:07");
    // Past midnight local time the day moves on too.
    EXPECT_EQ(format_timestamp_short(DateTime{make_date(2024, 12, 31), TimeOfDay{20, 0, 0}}),
              "01 Jan 2025, 01:30");
    {
        ScopedTimeZone berlin("Europe/Berlin");
        // Summer time is the offset in force at that moment.
        EXPECT_EQ(format_timestamp_short(DateTime{make_date(2025, 7, 1), TimeOfDay{8, 37, 0}}),
                  "01 Jul 2025, 10:37");
    }
    // The inner scope has ended, so the outer zone must be in force again.
    EXPECT_EQ(format_timestamp_short(file), "05 Mar 2025, 14:07");
}

}  // namespace
}  // namespace qm
