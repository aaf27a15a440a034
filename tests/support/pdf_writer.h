// A tiny PDF writer for test fixtures: pages of Helvetica text (WinAnsi,
// ASCII only) placed at given positions, and encryption with a user password
// through the qpdf tool.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace qm::test {

class PdfWriter {
  public:
    PdfWriter();

    // Starts a new page of the given size in points, optionally rotated
    // (/Rotate, a multiple of 90).
    PdfWriter& page(double width = 595, double height = 842, int rotate = 0);

    // One Tj of the text at (x, y) in the given size.
    PdfWriter& text(double x, double y, double size, std::string_view text);

    // One Tj with the text matrix [a b c d x y] and a font size of `size`.
    PdfWriter& text_matrix(const std::array<double, 4>& abcd, double x, double y, double size,
                           std::string_view text);

    // One Tj per character, starting at (x, y): the glyphs are placed by the
    // interpreter's own advance.
    PdfWriter& glyphs(double x, double y, double size, std::string_view text);

    // Content operators appended as they are to the current page.
    PdfWriter& raw(std::string_view operators);

    // The current page's content is `unit` repeated `count` times, Flate
    // compressed (a small file whose content expands enormously).
    PdfWriter& compressed_content(std::string_view unit, size_t count);

    // Embeds a font file stream of `bytes` zero bytes, Flate compressed, in
    // the font: the library loads font files whole.
    PdfWriter& embed_zero_font_file(size_t bytes);

    // The width the font declares (in /Widths, thousandths of the size) for
    // one character; the others keep Helvetica's widths.
    PdfWriter& declare_width(char c, int width);

    // Helvetica's advance of a text at a size, in points.
    static double text_width(std::string_view text, double size);

    std::string build() const;

  private:
    struct Page {
        double width = 595;
        double height = 842;
        int rotate = 0;
        std::string content;
        bool compressed = false;
    };
    Page& current();

    std::vector<Page> pages_;
    std::array<int, 95> widths_{};  // characters 32..126
    size_t zero_font_bytes_ = 0;
};

// A PDF of `pages` pages that share one small content stream.
std::string many_page_pdf(int pages);

enum class PdfCipher { Aes256, Rc4_128 };

// Encrypts a PDF with a user and owner password using qpdf.
Result<std::string> encrypt_pdf(const std::string& pdf, const std::string& user_password,
                                const std::string& owner_password, PdfCipher cipher);

}  // namespace qm::test
