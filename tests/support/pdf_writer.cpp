/*
 * Builds PDF files in memory as byte strings. PdfWriter gathers pages and their content operators,
 * and build() numbers them as objects, writes them out and ends with a table of their byte
 * offsets. Content goes to the last page through current(), which opens a default page when there
 * is none. Widths and the font file belong to the one shared font and are read only in build(), so
 * they may be set before or after the pages. many_page_pdf has its own smaller layout, and
 * encrypt_pdf hands finished bytes to the qpdf program through temporary files.
 */
#include "support/pdf_writer.h"

#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

// Passed to posix_spawnp, so that qpdf runs with this process's environment.
extern char** environ;

namespace qm::test {

namespace {

// Helvetica's advances for the characters 32..126, in thousandths.
constexpr std::array<int, 95> HELVETICA_WIDTHS = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // ' '../
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0..?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @..O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P.._
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // `..o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584,       // p..~
};

// PDF numbers have no exponent form, hence the fixed decimals: 12.5 becomes "12.5000", then
// "12.5". The point is always there to stop the trimming, so 100 keeps its zeros.
std::string num(double v) {
    std::string s = fmt::format("{:.4f}", v);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    // A tiny negative such as -0.00001 rounds to "-0.0000" and is trimmed to "-0".
    if (s == "-0") s = "0";
    return s;
}

// Parentheses delimit a PDF string and the backslash escapes, so these three are escaped: a(b
// becomes (a\(b). Other bytes go in unchanged.
std::string pdf_string(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
        if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back(')');
    return out;
}

// Deflates `unit` repeated `count` times without holding the whole input.
std::string deflate_repeated(std::string_view unit, size_t count) {
    // The zeroed struct matters: null allocator fields make zlib use its own.
    z_stream zs{};
    deflateInit(&zs, Z_BEST_SPEED);
    // Whole units adding up to at most 64 KiB, or one unit if it is longer than that. An empty
    // unit must not reach the division.
    const size_t per_chunk =
        unit.empty() ? 1 : std::max<size_t>(1, (size_t{1} << 16) / unit.size());
    std::string chunk;
    for (size_t i = 0; i < per_chunk; ++i) chunk.append(unit);
    std::string out;
    std::vector<unsigned char> buf(size_t{1} << 16);
    // With nothing to compress the loop still runs once with Z_FINISH, which yields a valid empty
    // stream.
    size_t left = unit.empty() ? 0 : count;
    for (;;) {
        const size_t n = std::min(left, per_chunk);
        left -= n;
        // Z_FINISH has to come with the last input. 70,000 one-byte units go in as 65,536 without
        // a flush, then 4,464 with Z_FINISH.
        const bool last = left == 0;
        zs.next_in = reinterpret_cast<Bytef*>(chunk.data());
        zs.avail_in = static_cast<uInt>(n * unit.size());
        int rc = Z_OK;
        // One call may fill buf before it is done. The last chunk repeats until the stream's end
        // is written; earlier ones until the input is taken and buf is not full, since a full
        // buffer can mean more is pending.
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
        } while (last ? rc != Z_STREAM_END : (zs.avail_in > 0 || zs.avail_out == 0));
        if (last) break;
    }
    deflateEnd(&zs);
    return out;
}

}  // namespace

PdfWriter::PdfWriter() : widths_(HELVETICA_WIDTHS) {}

// The reference holds only until the next page(), which may move the vector's elements.
PdfWriter::Page& PdfWriter::current() {
    if (pages_.empty()) page();
    return pages_.back();
}

PdfWriter& PdfWriter::page(double width, double height, int rotate) {
    pages_.push_back(Page{width, height, rotate, {}, false});
    return *this;
}

PdfWriter& PdfWriter::text(double x, double y, double size, std::string_view text) {
    // BT resets the text matrix, so Td places each text from the page's origin and not from the
    // text before it.
    current().content += fmt::format("BT /F1 {} Tf {} {} Td {} Tj ET\n", num(size), num(x), num(y),
                                     pdf_string(text));
    return *this;
}

PdfWriter& PdfWriter::text_matrix(const std::array<double, 4>& m, double x, double y, double size,
                                  std::string_view text) {
    // The matrix scales the font size too: {2, 0, 0, 2} with size 5 shows 10-point text. x and y
    // are not scaled by it.
    current().content +=
        fmt::format("BT /F1 {} Tf {} {} {} {} {} {} Tm {} Tj ET\n", num(size), num(m[0]), num(m[1]),
                    num(m[2]), num(m[3]), num(x), num(y), pdf_string(text));
    return *this;
}

PdfWriter& PdfWriter::glyphs(double x, double y, double size, std::string_view text) {
    std::string ops = fmt::format("BT /F1 {} Tf {} {} Td", num(size), num(x), num(y));
    // No position is given between the characters, so the font's /Widths decide where each next
    // one lands, including those set by declare_width.
    for (char c : text) {
        ops.push_back(' ');
        ops.append(pdf_string(std::string_view(&c, 1)));
        ops.append(" Tj");
    }
    ops.append(" ET\n");
    current().content.append(ops);
    return *this;
}

PdfWriter& PdfWriter::raw(std::string_view operators) {
    current().content.append(operators);
    current().content.push_back('\n');
    return *this;
}

PdfWriter& PdfWriter::compressed_content(std::string_view unit, size_t count) {
    Page& p = current();
    // Replaces what the page held. Nothing may be added to this page afterwards, as plain
    // operators would follow the end of the compressed data.
    p.content = deflate_repeated(unit, count);
    p.compressed = true;
    return *this;
}

PdfWriter& PdfWriter::embed_zero_font_file(size_t bytes) {
    zero_font_bytes_ = bytes;
    return *this;
}

PdfWriter& PdfWriter::declare_width(char c, int width) {
    // The cast to unsigned char keeps bytes above 127 from turning negative. 'A' is 65 and gives
    // index 33; a character outside 32..126 makes at() throw std::out_of_range.
    widths_.at(static_cast<size_t>(static_cast<unsigned char>(c) - 32)) = width;
    return *this;
}

// Uses the built-in widths, so declare_width does not change the result. "AB" at size 10 is (667 +
// 667) * 10 / 1000 = 13.34 points.
double PdfWriter::text_width(std::string_view text, double size) {
    double w = 0;
    for (char c : text)
        w += HELVETICA_WIDTHS.at(static_cast<size_t>(static_cast<unsigned char>(c) - 32));
    return w * size / 1000.0;
}

std::string PdfWriter::build() const {
    std::vector<std::string> objects;  // object n is objects[n - 1]
    // A copy, so that the default page added for an empty writer does not stay in it.
    std::vector<Page> pages = pages_;
    if (pages.empty()) pages.push_back(Page{});

    const int font_id = 3;
    const bool embed = zero_font_bytes_ > 0;
    // Objects 1 to 3 are the catalog, page tree and font; 4 and 5 are the descriptor and font file
    // when embedded. Each page then takes two numbers, itself and its content: without embedding
    // the second page is 6 and its content 7. The references are written from these numbers, so
    // the push_back order below must keep to them.
    const int first_page_id = embed ? 6 : 4;

    std::string kids;
    for (size_t i = 0; i < pages.size(); ++i)
        kids += fmt::format("{} 0 R ", first_page_id + 2 * static_cast<int>(i));
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));

    std::string widths;
    for (int w : widths_) widths += fmt::format("{} ", w);
    std::string font = fmt::format(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
        "/FirstChar 32 /LastChar 126 /Widths [{}]",
        widths);
    if (embed) font += " /FontDescriptor 4 0 R";
    objects.push_back(font + " >>");
    if (embed) {
        objects.push_back(
            "<< /Type /FontDescriptor /FontName /Helvetica /Flags 32 /FontBBox [0 0 1000 1000] "
            "/ItalicAngle 0 /Ascent 718 /Descent -207 /CapHeight 718 /StemV 88 "
            "/FontFile2 5 0 R >>");
        // The explicit length is needed, as a view made from the literal alone would end at the
        // zero byte and be empty.
        const std::string data = deflate_repeated(std::string_view("\0", 1), zero_font_bytes_);
        // /Length counts the compressed bytes only, without the line end before endstream.
        objects.push_back(
            fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", data.size()) + data +
            "\nendstream");
    }

    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& p = pages[i];
        const int content_id = first_page_id + 2 * static_cast<int>(i) + 1;
        objects.push_back(
            fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Rotate {} "
                        "/Resources << /Font << /F1 {} 0 R >> >> /Contents {} 0 R >>",
                        num(p.width), num(p.height), p.rotate, font_id, content_id));
        const std::string filter = p.compressed ? " /Filter /FlateDecode" : "";
        objects.push_back(fmt::format("<< /Length {}{} >>\nstream\n", p.content.size(), filter) +
                          p.content + "\nendstream");
    }

    // The four bytes above 127 in a comment line mark the file as binary for tools that guess.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so it points at the object's number.
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // One more than the objects, because entry 0 heads the list of free entries.
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    // An entry must be exactly 20 bytes, which is why a space stands before the line end.
    for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       objects.size() + 1, xref);
    return out;
}

std::string many_page_pdf(int pages) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    // The offset is pushed first, so its count is the object's number, starting at 1. The order of
    // the add calls thus fixes the numbers used in the references: font 3, content 4, page i at 5
    // + i.
    auto add = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += fmt::format("{} 0 obj\n", offsets.size()) + body + "\nendobj\n";
    };
    std::string kids;
    for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 5 + i);
    add("<< /Type /Catalog /Pages 2 0 R >>");
    add(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
    add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const std::string content = "BT /F1 10 Tf 72 720 Td (page) Tj ET";
    add(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    for (int i = 0; i < pages; ++i)
        add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
            "/Resources << /Font << /F1 3 0 R >> >> /Contents 4 0 R >>");
    const size_t xref = out.size();
    out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
    for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
    out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                       offsets.size() + 1, xref);
    return out;
}

Result<std::string> encrypt_pdf(const std::string& pdf, const std::string& user_password,
                                const std::string& owner_password, PdfCipher cipher) {
    namespace fs = std::filesystem;
    std::string dir_template = (fs::temp_directory_path() / "qm-pdf-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so dir can be built only after it.
    if (mkdtemp(dir_template.data()) == nullptr) return fail("mkdtemp failed");
    const fs::path dir = dir_template;
    const std::string in = (dir / "in.pdf").string();
    const std::string out = (dir / "out.pdf").string();
    {
        // The block closes the stream, which gets the bytes to the file before qpdf opens it.
        std::ofstream f(in, std::ios::binary);
        f.write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    }
    std::vector<std::string> args = {"qpdf"};
    if (cipher == PdfCipher::Rc4_128) args.push_back("--allow-weak-crypto");
    args.insert(args.end(), {"--encrypt", user_password, owner_password,
                             cipher == PdfCipher::Aes256 ? "256" : "128"});
    // A 128-bit key can go with AES or RC4; this picks RC4. It has to stand before the "--" that
    // ends the encryption options.
    if (cipher == PdfCipher::Rc4_128) args.push_back("--use-aes=n");
    args.insert(args.end(), {"--", in, out});
    // The pointers go into the strings of args, which must not change until the spawn. The list
    // ends with a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int status = 0;
    const int rc = posix_spawnp(&pid, "qpdf", nullptr, nullptr, argv.data(), environ);
    // There is a child to wait for only if the spawn worked. Its output is complete once this
    // returns.
    if (rc == 0) waitpid(pid, &status, 0);
    std::string result;
    if (rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        std::ifstream f(out, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        result = ss.str();
    }
    // Runs after the output is read, on success and failure alike. With the error_code, a failed
    // removal does not throw and lose the result.
    std::error_code ec;
    fs::remove_all(dir, ec);
    // An empty result stands for every failure above: no start, a nonzero exit or no readable
    // output.
    if (result.empty()) return fail("qpdf could not encrypt the PDF");
    return result;
}

}  // namespace qm::test
