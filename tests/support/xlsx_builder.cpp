/*
 * Builds XLSX workbooks as byte strings in memory. build_xlsx turns the options and sheet specs
 * into named XML parts and hands them to build_zip, which writes them through libzip into a
 * growing buffer and reads that buffer back. Sheets refer to shared texts by index, so one
 * SharedStrings table is passed through every sheet and written out only after the last. Sheet
 * numbers, part names and relationship ids all derive from a sheet's position, which is what keeps
 * the parts consistent with each other. Failures in libzip surface as std::runtime_error.
 */
#include "support/xlsx_builder.h"

#include <fmt/format.h>
#include <zip.h>

#include <chrono>
#include <map>
#include <stdexcept>

namespace qm::test {

namespace {

[[noreturn]] void zip_failure(const std::string& what) {
    throw std::runtime_error("xlsx_builder: " + what);
}

// "A" for 1, "Z" for 26, "AA" for 27.
std::string column_letters(size_t column) {
    // Letters have no zero digit, so each step takes one off before dividing and the letters come
    // out last first. For 28, rem is 27 % 26 = 1 ("B") and column becomes 1, which then gives "A"
    // in front: "AB". Column 0 would give an empty string, so callers count from 1.
    std::string letters;
    while (column > 0) {
        const size_t rem = (column - 1) % 26;
        letters.insert(letters.begin(), static_cast<char>('A' + rem));
        column = (column - 1) / 26;
    }
    return letters;
}

// Each part starts with this, as an XML declaration is only allowed at the very beginning of a
// document.
constexpr std::string_view XML_HEAD = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                                      "\n";

// Both arguments must agree with the parts build_xlsx adds to the archive, since each Override
// names a part by its path.
std::string content_types(size_t sheet_count, bool shared_strings) {
    std::string xml(XML_HEAD);
    xml +=
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
    for (size_t i = 1; i <= sheet_count; ++i) {
        xml += fmt::format(
            R"(<Override PartName="/xl/worksheets/sheet{}.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)",
            i);
    }
    if (shared_strings) {
        xml +=
            R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
    }
    xml += "</Types>";
    return xml;
}

std::string workbook_part(const std::vector<XlsxSheetSpec>& sheets, bool with_ids) {
    std::string xml(XML_HEAD);
    xml += R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
           R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
           "<sheets>";
    for (size_t i = 0; i < sheets.size(); ++i) {
        xml += fmt::format(R"(<sheet name="{}" sheetId="{}")", xml_escape(sheets[i].name), i + 1);
        // The id must match the one relationships_part gives the same sheet: both are the position
        // counted from 1.
        if (with_ids) xml += fmt::format(R"( r:id="rId{}")", i + 1);
        xml += "/>";
    }
    xml += "</sheets></workbook>";
    return xml;
}

std::string relationships_part(size_t sheet_count, bool absolute, bool shared_strings) {
    std::string xml(XML_HEAD);
    xml +=
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (size_t i = 1; i <= sheet_count; ++i) {
        // A relative target is resolved against the folder of the workbook part, xl/, so
        // "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" name the same part.
        xml += fmt::format(
            R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="{}worksheets/sheet{}.xml"/>)",
            i, absolute ? "/xl/" : "", i);
    }
    if (shared_strings) {
        // The ids up to sheet_count belong to the sheets, so the string table takes the next one:
        // rId3 in a workbook of two sheets. Its target stays relative even when the sheet targets
        // are absolute.
        xml += fmt::format(
            R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)",
            sheet_count + 1);
    }
    xml += "</Relationships>";
    return xml;
}

// The shared-string table of a workbook, each text once, in first use.
class SharedStrings {
  public:
    size_t index_of(const std::string& text) {
        // The size is read before the text is appended, so a new text is given the position it is
        // about to take in texts_. Asking for "A", "B", "A" returns 0, 1, 0. Both members must
        // grow together, or the indexes already written into sheets would point at other texts.
        auto [it, added] = index_.try_emplace(text, texts_.size());
        if (added) texts_.push_back(text);
        return it->second;
    }

    std::string part() const {
        std::string xml(XML_HEAD);
        xml += fmt::format(
            R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="{}" uniqueCount="{}">)",
            texts_.size(), texts_.size());
        for (const std::string& text : texts_) {
            xml += fmt::format(R"(<si><t xml:space="preserve">{}</t></si>)", xml_escape(text));
        }
        xml += "</sst>";
        return xml;
    }

  private:
    std::map<std::string, size_t> index_;
    std::vector<std::string> texts_;
};

// With use_shared set, this also adds the sheet's texts to `shared`, so the table is complete only
// once each sheet has been through here.
std::string sheet_part(const XlsxSheetSpec& sheet, bool use_shared, SharedStrings& shared) {
    std::string xml(XML_HEAD);
    xml +=
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
    for (size_t r = 0; r < sheet.rows.size(); ++r) {
        const auto& cells = sheet.rows[r];
        std::string row_xml;
        for (size_t c = 0; c < cells.size(); ++c) {
            const XlsxCell& cell = cells[c];
            // The reference comes from the cell's position, so skipped cells leave a gap and don't
            // shift their neighbours: row index 1, cell index 2 is always "C2".
            const std::string ref = column_letters(c + 1) + std::to_string(r + 1);
            switch (cell.kind) {
                case XlsxCell::Kind::Empty:
                    break;
                case XlsxCell::Kind::Text:
                    if (use_shared) {
                        row_xml += fmt::format(R"(<c r="{}" t="s"><v>{}</v></c>)", ref,
                                               shared.index_of(cell.value));
                    } else {
                        row_xml += fmt::format(
                            R"(<c r="{}" t="inlineStr"><is><t xml:space="preserve">{}</t></is></c>)",
                            ref, xml_escape(cell.value));
                    }
                    break;
                case XlsxCell::Kind::Number:
                    // The value is written without escaping, which keeps forms such as "1.5E2"
                    // exactly as given; it must not hold XML markup characters.
                    row_xml += fmt::format(R"(<c r="{}"><v>{}</v></c>)", ref, cell.value);
                    break;
                case XlsxCell::Kind::Bool:
                    row_xml += fmt::format(R"(<c r="{}" t="b"><v>{}</v></c>)", ref, cell.value);
                    break;
            }
        }
        // Later rows keep their own number when one is left out: with an empty second row, the
        // sheet holds rows 1 and 3.
        if (!row_xml.empty()) xml += fmt::format(R"(<row r="{}">{}</row>)", r + 1, row_xml);
    }
    xml += "</sheetData></worksheet>";
    return xml;
}

}  // namespace

std::string build_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // The source starts with no data; libzip allocates and grows its storage when the archive is
    // written.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) zip_failure(zip_error_strerror(&error));
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        // A failed open does not take over the source, so it is still ours to release.
        zip_source_free(buffer);
        zip_failure(zip_error_strerror(&error));
    }
    zip_error_fini(&error);
    // The buffer source must outlive zip_close, which writes into it.
    zip_source_keep(buffer);
    // Bound by reference on purpose: libzip keeps only a pointer to the content and reads it in
    // zip_close, so the caller's strings have to stay alive and unchanged until then.
    for (const auto& [name, content] : entries) {
        zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (data == nullptr || zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns the source only after zip_file_add succeeds; until then it has to
            // be freed here.
            if (data) zip_source_free(data);
            // Copied first, because the message belongs to the archive and goes away with
            // zip_discard.
            const std::string why = zip_strerror(archive);
            zip_discard(archive);
            zip_source_free(buffer);
            zip_failure(why);
        }
    }
    if (zip_close(archive) < 0) {
        const std::string why = zip_strerror(archive);
        // A failed zip_close leaves the archive open, so it must still be discarded before our own
        // reference to the buffer is dropped.
        zip_discard(archive);
        zip_source_free(buffer);
        zip_failure(why);
    }

    std::string bytes;
    if (zip_source_open(buffer) < 0) zip_failure("cannot reopen the archive buffer");
    char chunk[65536];
    zip_int64_t got = 0;
    // Zero marks the end of the data and a negative count an error. The error is checked only
    // after the source is closed and freed, so that throwing does not leak it.
    while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) {
        bytes.append(chunk, static_cast<size_t>(got));
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    if (got < 0) zip_failure("cannot read the archive buffer");
    return bytes;
}

XlsxCell xlsx_text(std::string_view text) { return {XlsxCell::Kind::Text, std::string(text)}; }

XlsxCell xlsx_number(std::string_view stored) {
    return {XlsxCell::Kind::Number, std::string(stored)};
}

XlsxCell xlsx_bool(bool value) { return {XlsxCell::Kind::Bool, value ? "1" : "0"}; }

std::string xlsx_date_serial(Date date) {
    // Counting from this day gives 1 January 1900 the serial 2 and 1 March 1900 the serial 61.
    // Spreadsheets agree from that March on, as they count a 29 February 1900 that never existed.
    // Earlier dates than the epoch come out negative.
    const std::chrono::sys_days epoch =
        std::chrono::year{1899} / std::chrono::December / std::chrono::day{30};
    return std::to_string((std::chrono::sys_days(date) - epoch).count());
}

// No style is written, so in the sheet the cell looks like any other number.
XlsxCell xlsx_date(Date date) { return xlsx_number(xlsx_date_serial(date)); }

std::vector<XlsxCell> xlsx_text_row(const std::vector<std::string>& texts) {
    std::vector<XlsxCell> cells;
    cells.reserve(texts.size());
    for (const std::string& text : texts) {
        // xlsx_text("") would make a Text cell holding an empty string, which is written to the
        // sheet; a default XlsxCell is not.
        cells.push_back(text.empty() ? XlsxCell{} : xlsx_text(text));
    }
    return cells;
}

std::string build_xlsx(const std::vector<XlsxSheetSpec>& sheets, XlsxOptions options) {
    SharedStrings shared;
    std::vector<std::pair<std::string, std::string>> entries;
    const bool with_rels = options.targets != XlsxTargets::None;
    const bool shared_part = options.shared_strings;
    // The string table is declared by the option alone, whether or not a sheet has text, so the
    // part is also written when it is empty.
    entries.emplace_back("[Content_Types].xml", content_types(sheets.size(), shared_part));
    entries.emplace_back("xl/workbook.xml", workbook_part(sheets, with_rels));
    if (with_rels) {
        entries.emplace_back(
            "xl/_rels/workbook.xml.rels",
            relationships_part(sheets.size(), options.targets == XlsxTargets::Absolute,
                               shared_part));
    }
    for (size_t i = 0; i < sheets.size(); ++i) {
        entries.emplace_back(fmt::format("xl/worksheets/sheet{}.xml", i + 1),
                             sheet_part(sheets[i], options.shared_strings, shared));
    }
    // Has to follow the loop over the sheets, which is what fills the table.
    if (shared_part) entries.emplace_back("xl/sharedStrings.xml", shared.part());
    return build_zip(entries);
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass over the input, so the "&" of a reference just written is never escaped again:
    // "a<b&c" becomes "a&lt;b&amp;c". Other bytes pass unchanged, which leaves UTF-8 sequences
    // whole.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace qm::test
