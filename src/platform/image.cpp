/*
 * Decodes an image held in memory through stb_image and copies the pixels into a vector, so the
 * library's own buffer never leaves decode_png.
 */
#include "platform/image.h"

#include <stb_image.h>

namespace qm {

RgbaImage decode_png(std::string_view bytes) {
    RgbaImage image;
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(
        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
        &image.width, &image.height, &channels, 4);
    if (pixels == nullptr) return {};
    // Casting width first makes the whole product size_t, so it is not computed in int.
    image.pixels.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height * 4);
    stbi_image_free(pixels);
    return image;
}

}  // namespace qm
