// Small texts and layout bits the pages share: compact rupee amounts for
// chart axes, trimmed numbers, dates as users type them, backup times in
// local time, the caption above a group of fields and the pill badge.
// The texts are for the screen only, never a book or an export.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>

#include "dates/date.h"

namespace qm {

struct DriveFile;

// "₹ {sign}{n}{ Cr| L| K|}" of an amount in rupees: crores from 1,00,00,000,
// lakhs from 1,00,000, thousands from 1,000; the unit is chosen before n is
// rounded.
std::string format_rupees_compact(double amount);
// The value with two decimals, then trailing zeros and a trailing point
// removed: 2.5, 3, 1234.57.
std::string format_float_trimmed(double value);
// A date typed as DD-MM-YYYY, DD/MM/YYYY, YYYY-MM-DD or DD.MM.YYYY (blanks
// around it allowed); none for anything else or a day that does not exist.
std::optional<Date> parse_user_date(std::string_view text);
// A UTC moment in the local time zone as "%d %b %Y, %H:%M".
std::string format_timestamp_short(const DateTime& utc);
// The creation time of a Drive backup file, the same way.
std::string format_timestamp_short(const DriveFile& file);

// A caption label: semibold 12 in the muted colour.
void draw_section_caption(const char* text);
// A pill badge holding one short text (size 12) in the given colours.
void draw_card_frame(const char* text, ImU32 text_colour, ImU32 fill_colour);

}  // namespace qm
