#include "version.h"

namespace qm {

namespace {

// Kept in the binary whole, even though only build_version reads it.
[[gnu::used]] constexpr char VERSION_MARKER[] = "qmx-version:1.0.0-alpha.2;";

}  // namespace

std::string build_version() {
    std::string_view marker(VERSION_MARKER);
    marker.remove_prefix(VERSION_MARKER_PREFIX.size());
    marker.remove_suffix(1);
    return std::string(marker);
}

std::string version_marker(std::string_view version) {
    std::string marker(VERSION_MARKER_PREFIX);
    marker += version;
    marker += ';';
    return marker;
}

}  // namespace qm
