/*
 * Finds elements, attributes and text in XML by plain string search, without building a tree. A
 * scanner steps through the elements of one tag, resuming after each element it returns, and the
 * attribute and text helpers work on the pieces it hands out. Attribute values come back
 * undecoded, so a caller that needs their text decodes them itself, while joined text runs are
 * already decoded. Markup that breaks off, such as a start tag without its end, finishes a search
 * quietly and reports no error.
 */
#include "brokers/xlsx/xml_search.h"

#include "text/text.h"

namespace qm {

namespace {

bool ends_tag_name(char c) { return c == ' ' || c == '/' || c == '>'; }

// Position of the next "<" + tag followed by a blank, "/" or ">", at or
// after from; npos when there is none.
size_t find_open_tag(std::string_view xml, std::string_view tag, size_t from) {
    while (true) {
        const size_t at = xml.find('<', from);
        if (at == std::string_view::npos) return at;
        const size_t after = at + 1 + tag.size();
        // The byte after the name must end it, or a search for "sheet" would stop at "<sheets>".
        if (xml.substr(at + 1, tag.size()) == tag && after < xml.size() &&
            ends_tag_name(xml[after])) {
            return at;
        }
        from = at + 1;
    }
}

// Position of the next "</" + tag + ">" at or after from; npos when none.
size_t find_close_tag(std::string_view xml, std::string_view tag, size_t from) {
    while (true) {
        const size_t at = xml.find("</", from);
        if (at == std::string_view::npos) return at;
        if (xml.substr(at + 2, tag.size()) == tag && at + 2 + tag.size() < xml.size() &&
            xml[at + 2 + tag.size()] == '>') {
            return at;
        }
        from = at + 1;
    }
}

// The code point that ends just before byte pos (pos > 0), or U+FFFD when
// the bytes there are not a whole UTF-8 sequence.
char32_t code_point_before(std::string_view text, size_t pos) {
    // A UTF-8 sequence has at most four bytes, so at most three continuation bytes are stepped
    // over to reach its first byte.
    size_t start = pos - 1;
    int back = 0;
    while (start > 0 && back < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
        ++back;
    }
    size_t cursor = start;
    const char32_t cp = next_code_point(text, cursor);
    // Decoding must stop exactly at pos; if it ends elsewhere, the bytes before pos are not one
    // whole character.
    return cursor == pos ? cp : U'\uFFFD';
}

// Looks at the character that ends before pos, so pos must be above 0; find_xml_attribute tests
// for 0 first.
bool is_attribute_space(std::string_view text, size_t pos) {
    const unsigned char c = static_cast<unsigned char>(text[pos - 1]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
    if (c < 0x80) return false;
    return is_unicode_whitespace(code_point_before(text, pos));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Digits of the given base with an optional leading "+", within 32 bits.
std::optional<uint32_t> parse_code(std::string_view digits, int base) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        const int d = base == 16 ? hex_digit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0) return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        // Checking after each digit keeps value within 32 bits before the next multiplication, so
        // the 64-bit arithmetic cannot overflow however long the digits run.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// The text a reference (what lies between "&" and ";") stands for, or none
// when it is not one the workbook reader knows.
std::optional<std::string> decode_reference(std::string_view ref) {
    if (ref == "lt") return "<";
    if (ref == "gt") return ">";
    if (ref == "amp") return "&";
    if (ref == "quot") return "\"";
    if (ref == "apos") return "'";
    if (!ref.starts_with('#')) return std::nullopt;
    ref.remove_prefix(1);
    std::optional<uint32_t> code;
    if (ref.starts_with('x')) {
        code = parse_code(ref.substr(1), 16);
    } else {
        code = parse_code(ref, 10);
    }
    // Surrogates and numbers above 0x10FFFF are not characters UTF-8 can encode, so such a
    // reference counts as unknown.
    if (!code || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF)) return std::nullopt;
    std::string out;
    append_utf8(out, static_cast<char32_t>(*code));
    return out;
}

}  // namespace

XmlElementScanner::XmlElementScanner(std::string_view xml, std::string_view tag)
    : xml_(xml), tag_(tag), done_(tag.empty()) {}

// Returns the next element and moves pos_ past it. The first closing tag of the same name ends the
// element, as nesting is not counted. Once a search fails, done_ makes every later call return
// none without scanning again.
std::optional<XmlElement> XmlElementScanner::next() {
    if (done_) return std::nullopt;
    const size_t at = find_open_tag(xml_, tag_, pos_);
    if (at == std::string_view::npos) {
        done_ = true;
        return std::nullopt;
    }
    const size_t name_end = at + 1 + tag_.size();
    const size_t gt = xml_.find('>', name_end);
    if (gt == std::string_view::npos) {
        done_ = true;
        return std::nullopt;
    }
    // A self-closing element has no inner text and no closing tag to look for. For <c r="A1"/> the
    // attributes are the text from the blank up to, but not including, the slash.
    if (xml_[gt - 1] == '/' && gt - 1 >= name_end) {
        pos_ = gt + 1;
        return XmlElement{xml_.substr(name_end, gt - 1 - name_end), {}};
    }
    const size_t close = find_close_tag(xml_, tag_, gt + 1);
    if (close == std::string_view::npos) {
        done_ = true;
        return std::nullopt;
    }
    // The 3 covers "</" and ">" around the tag name.
    pos_ = close + 3 + tag_.size();
    return XmlElement{xml_.substr(name_end, gt - name_end), xml_.substr(gt + 1, close - gt - 1)};
}

std::vector<XmlElement> find_xml_elements(std::string_view xml, std::string_view tag) {
    std::vector<XmlElement> found;
    XmlElementScanner scanner(xml, tag);
    while (auto element = scanner.next()) found.push_back(*element);
    return found;
}

std::optional<XmlElement> find_first_xml_element(std::string_view xml, std::string_view tag) {
    return XmlElementScanner(xml, tag).next();
}

// Returns the raw value of the first attribute with exactly this name, written with =" and double
// quotes. In r:id="rId1" a search for "id" is turned down because a colon precedes it, and one for
// "r" because a colon follows it.
std::optional<std::string_view> find_xml_attribute(std::string_view attributes,
                                                   std::string_view name) {
    if (name.empty()) return std::nullopt;
    size_t from = 0;
    while (true) {
        const size_t at = attributes.find(name, from);
        if (at == std::string_view::npos) return std::nullopt;
        const size_t after = at + name.size();
        // Moved on before the checks below, so that each continue resumes after the rejected match
        // and the loop ends.
        from = after;
        if (at == 0 || !is_attribute_space(attributes, at)) continue;
        if (attributes.substr(after, 2) != "=\"") continue;
        const size_t value_start = after + 2;
        const size_t quote = attributes.find('"', value_start);
        if (quote == std::string_view::npos) return std::nullopt;
        return attributes.substr(value_start, quote - value_start);
    }
}

// Joins the text of each t element in order, whatever elements surround it: <r><t>Net
// </t></r><r><t>qty</t></r> gives "Net qty".
std::string join_xlsx_text_runs(std::string_view xml) {
    std::string joined;
    size_t from = 0;
    while (true) {
        const size_t at = find_open_tag(xml, "t", from);
        if (at == std::string_view::npos) break;
        const size_t gt = xml.find('>', at + 2);
        if (gt == std::string_view::npos) break;
        // An empty <t/> adds nothing and must be skipped here, or the search for "</t>" would run
        // on into the next run and take its markup as text.
        if (xml[gt - 1] == '/' && gt - 1 >= at + 2) {
            from = gt + 1;
            continue;
        }
        const size_t close = xml.find("</t>", gt + 1);
        if (close == std::string_view::npos) break;
        joined += decode_xml_entities(xml.substr(gt + 1, close - gt - 1));
        from = close + 4;
    }
    return joined;
}

// Decodes in a single pass and never rescans its own output, so "&amp;lt;" becomes "&lt;" and not
// "<".
std::string decode_xml_entities(std::string_view text) {
    size_t amp = text.find('&');
    if (amp == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (amp != std::string_view::npos) {
        const size_t semi = text.find(';', amp + 1);
        // With no semicolon left nothing more can be a reference; the append after the loop copies
        // the rest unchanged.
        if (semi == std::string_view::npos) break;
        out.append(text, pos, amp - pos);
        if (auto decoded = decode_reference(text.substr(amp + 1, semi - amp - 1))) {
            out += *decoded;
        } else {
            // An unknown reference stays as written, with its "&" and ";".
            out.append(text, amp, semi + 1 - amp);
        }
        pos = semi + 1;
        amp = text.find('&', pos);
    }
    out.append(text, pos, std::string_view::npos);
    return out;
}

// Accepts decimal digits with an optional leading "+": "+7" gives 7, while "", "-7" and "7.0" give
// none.
std::optional<uint64_t> parse_xml_unsigned(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying whether value * 10 + digit would still fit in 64 bits, so a
        // number too large gives none and does not wrap to a small one.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace qm
