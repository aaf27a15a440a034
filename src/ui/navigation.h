// The navigation table: every page a user reaches from the side panel, in
// groups, in display order. The side panel draws it, the merged-view
// chooser takes its titles from it and the start-page switch looks pages up
// in it.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "reports/page.h"

namespace qm {

struct NavEntry {
    Page page;
    std::string_view label;
};

struct NavGroup {
    std::string_view title;  // empty for the first group, which has no caption
    std::span<const NavEntry> entries;
};

// The six groups, in order.
std::span<const NavGroup> navigation_table();

// The label of the page's entry; empty when it has none.
std::string_view nav_label_for(Page page);

// The first page among the entries whose enumerator name ("Dashboard",
// "GlobalPnl", ...) equals text, ASCII letters compared without case.
std::optional<Page> find_page_by_debug_name(std::string_view text,
                                            std::span<const NavEntry> entries);

}  // namespace qm
