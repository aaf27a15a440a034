// The little XML a workbook reader needs, found by plain text search rather
// than parsed: elements by literal tag name, attributes by literal name, the
// text runs of a string item, and the five named and the numeric character
// references. Nothing here fails: malformed XML simply yields less (an
// unclosed element ends a search, an unknown reference stays as written).
//
// Every search is a single forward pass over its text, so a part of any size
// is searched in time proportional to its length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// One element as the search yields it. Both texts point into the searched
// text and live as long as it does.
struct XmlElement {
    // From the blank after the tag name to the ">" closing the start tag
    // (without the final "/" of a self-closing element); empty for <c>.
    std::string_view attributes;
    // Between the start tag and the first close tag of the same name,
    // unparsed; empty for a self-closing element.
    std::string_view inner;
};

// Walks the elements of one tag name in document order. A match needs "<",
// the name, then a space, "/" or ">" (so the tag c never takes col). There
// is no nesting: an inner element of the same name ends the outer one. The
// walk ends at the text's end or at an element without its close tag.
// Namespace prefixes, comments and CDATA are not recognised.
class XmlElementScanner {
  public:
    // Both texts must outlive the scanner.
    XmlElementScanner(std::string_view xml, std::string_view tag);
    // The next element, or none when the walk has ended.
    std::optional<XmlElement> next();

  private:
    std::string_view xml_;
    std::string_view tag_;
    size_t pos_ = 0;
    bool done_ = false;
};

// Every element of that tag name, in document order.
std::vector<XmlElement> find_xml_elements(std::string_view xml, std::string_view tag);

// The first element of that tag name, if any.
std::optional<XmlElement> find_first_xml_element(std::string_view xml, std::string_view tag);

// The raw (undecoded) value of name="..." in an element's attribute text. A
// match needs white space before the name (never at the very start) and `="`
// right after it, so Id is not found inside r:id; single quotes and blanks
// around "=" are not recognised. None when absent or the value is unclosed.
std::optional<std::string_view> find_xml_attribute(std::string_view attributes,
                                                   std::string_view name);

// The decoded texts of every <t> element of the fragment, concatenated (runs
// inside phonetic or other sub-elements included). A self-closing <t/> adds
// nothing; a <t> without "</t>" ends the joining there.
std::string join_xlsx_text_runs(std::string_view xml);

// Replaces &lt; &gt; &amp; &quot; &apos;, &#NNN; and &#xHHH; (lower-case x)
// by their characters. From each "&" a reference runs to the next ";"
// anywhere after it; a reference of any other form (an unknown name, &#X,
// a surrogate or a code beyond U+10FFFF) stays as written and decoding goes
// on after its ";". An "&" with no ";" after it leaves the rest unchanged.
std::string decode_xml_entities(std::string_view text);

// An unsigned decimal number as the workbook parts write indices and row
// numbers: ASCII digits with an optional leading "+", within 64 bits. None
// for anything else, the empty text included.
std::optional<uint64_t> parse_xml_unsigned(std::string_view text);

}  // namespace qm
