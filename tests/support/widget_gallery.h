// A page that draws every widget of the kit, for headless checks and for
// screenshots of both looks (the qm_gallery program shows it in a window).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app.h"

namespace qm::test {

struct GalleryState {
    uint8_t theme = 1;  // THEME_LIGHT
    bool details = true;
    bool mutual_funds = false;
    uint8_t voucher_type = 1;
    std::optional<uint8_t> date_range;
    std::string segment = "CASH";
    std::string broker;
    size_t nav_row = 0;
    Brand brand;
};

// Draws the gallery over the whole viewport.
void draw_widget_gallery(GalleryState& state);

}  // namespace qm::test
