/*
 * Finds a client code in the name of a saved file. A path is cut down to its last part, then to a
 * stem, then into pieces, and the pieces are tried from the end until one passes a test. That test
 * comes in as a function pointer; the one-argument form supplies the default. Only the path's text
 * is read, not the file itself.
 */
#include "import/file_name.h"

#include <vector>

#include "text/text.h"

namespace qm {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string file_name_text(std::string_view path) {
    const size_t sep = path.find_last_of("/\\");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    if (name == ".." || name == ".") return {};
    return lossy_utf8(name);
}

std::vector<std::string> file_stem_pieces(std::string_view path, std::string_view separators) {
    const std::string name = file_name_text(path);
    // A leading dot starts a hidden name, not an extension.
    const size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string::npos || dot == 0
                                      ? std::string_view(name)
                                      : std::string_view(name).substr(0, dot);

    std::vector<std::string> pieces;
    size_t start = 0;
    // The loop runs one step past the end, so the last piece is closed without a separator after
    // it. An empty stem therefore gives one empty piece, not an empty list.
    for (size_t i = 0; i <= stem.size(); ++i) {
        if (i == stem.size() || separators.find(stem[i]) != std::string_view::npos) {
            pieces.emplace_back(stem.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

bool looks_like_client_code(std::string_view piece) {
    if (piece.size() < 4) return false;
    bool letter = false;
    bool digit = false;
    for (char c : piece) {
        if (is_ascii_letter(c)) {
            letter = true;
        } else if (is_ascii_digit(c)) {
            digit = true;
        } else {
            return false;
        }
    }
    return letter && digit;
}

std::optional<std::string> client_code_from_file_name(std::string_view path) {
    return client_code_from_file_name(path, looks_like_client_code);
}

std::optional<std::string> client_code_from_file_name(std::string_view path,
                                                      bool (*looks_like_code)(std::string_view)) {
    const std::vector<std::string> pieces = file_stem_pieces(path, "-_ ");
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
        // Upper-cased before the test, so a test that accepts capitals only still matches
        // ledger-ab1234.csv, whose last piece is tried as AB1234.
        std::string code = to_upper_ascii(*it);
        if (looks_like_code(code)) return code;
    }
    return std::nullopt;
}

}  // namespace qm
