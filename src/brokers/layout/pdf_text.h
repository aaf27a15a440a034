// Text of a PDF file held in memory, in two renderings:
//   - the plain text: the glyphs of every page in drawing order, a new line
//     where the baseline moves and a blank at a gap (PlainTextDevice), so a
//     table row drawn left to right is one line with its cells apart;
//   - the layout text: every page's glyphs sorted into lines by position
//     (TextLayoutDevice).
// Contract notes are usually protected with a user password; errors caused by
// a missing or wrong password contain the word "password".
//
// A file is read within fixed limits (pages, decompressed stream bytes,
// glyphs, operations, memory) far above any real contract note, so a crafted
// file fails with a message instead of hanging the import or exhausting
// memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace qm {

struct PdfLimits {
    int max_pages = 3000;
    int max_objects = 1'000'000;
    // Decompressed bytes of all streams other than images, which text
    // extraction never decodes.
    int64_t max_stream_bytes = 128LL << 20;
    // Glyphs drawn in the whole document, and on one page.
    int64_t max_glyphs = 5'000'000;
    int64_t max_page_glyphs = 250'000;
    // Content-stream tokens interpreted in the whole document (a page draws
    // with some 20,000).
    int64_t max_operations = 60'000'000;
    // Memory held by the PDF library at any one time.
    size_t max_memory_bytes = size_t{768} << 20;
};

// The plain text of all pages. With a non-empty password the document is
// opened with it, and failing to open gives "could not open PDF (check the
// password): {}"; with the empty password a document that needs no user
// password (or whose user password is empty) is read, and every failure gives
// "could not read PDF: {}". A failure to render gives "could not read PDF: {}".
Result<std::string> extract_pdf_plain_text(std::string_view bytes, std::string_view password);
Result<std::string> extract_pdf_plain_text(std::string_view bytes, std::string_view password,
                                           const PdfLimits& limits);

// The layout text of all pages. Failing to open the document, with the
// password or without one, gives "could not open PDF (check the password):
// {}"; a failure to render gives "could not read PDF: {}".
Result<std::string> extract_pdf_layout_text(std::string_view bytes, std::string_view password);
Result<std::string> extract_pdf_layout_text(std::string_view bytes, std::string_view password,
                                            const PdfLimits& limits);

// The file without the NUL and white-space bytes some download tools leave
// after its end (PDF treats them as white space, so nothing is lost).
std::string_view pdf_without_trailing_padding(std::string_view bytes);

// Whether the file ends as a complete PDF does: the end-of-file marker
// "%%EOF" lies within its last 1024 bytes once trailing padding is set
// aside. A download cut short has no marker there. Never fails.
bool pdf_has_end_marker(std::string_view bytes);

}  // namespace qm
