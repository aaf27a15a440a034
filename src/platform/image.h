// A decoded image as 8-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qm {

struct RgbaImage {
    std::vector<uint8_t> pixels;  // width x height x 4 bytes, rows top to bottom
    int width = 0;
    int height = 0;
    bool empty() const { return pixels.empty(); }
};

// Any image the decoder reads (PNG among them) as RGBA; empty when it
// cannot be decoded.
RgbaImage decode_png(std::string_view bytes);

}  // namespace qm
