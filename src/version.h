// The program's version. The program file carries it as the marker
// "qmx-version:<version>;" in one run of bytes, because the version before
// it checks a downloaded update for exactly that marker.
#pragma once

#include <string>
#include <string_view>

namespace qm {

inline constexpr std::string_view VERSION_MARKER_PREFIX = "qmx-version:";

// The marker's text between "qmx-version:" and the final ";".
std::string build_version();

// "qmx-version:{version};": what a program file of that version carries.
std::string version_marker(std::string_view version);

}  // namespace qm
