// What the import takes from the name of a saved broker file: the text
// stored as source_file, and a client code the name may carry. The name never
// decides what kind of file it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The file-name part of a path: the text after the last '\' or '/', with
// invalid UTF-8 replaced. Empty when the path has no file-name part (it is
// empty, ends in a separator, or ends in ".." or "."). Never fails.
std::string file_name_text(std::string_view path);

// The stem of file_name_text(path) (the name without its last extension; a
// leading dot starts a hidden name, not an extension) cut at every byte that
// is one of separators. Empty pieces are kept: "a--b" gives "a", "", "b".
std::vector<std::string> file_stem_pieces(std::string_view path, std::string_view separators);

// At least 4 bytes, ASCII letters and digits only, at least one of each.
bool looks_like_client_code(std::string_view piece);

// A client code carried by the file name: the stem (the name without its
// last extension) is split at '-', '_' and ' ', and the last piece of at
// least 4 bytes made of ASCII letters and digits only, holding at least one
// of each, is the code, in upper case. ledger-AB1234.csv gives AB1234;
// "ab1234 ledger 2024.csv" gives AB1234. None when no piece qualifies.
std::optional<std::string> client_code_from_file_name(std::string_view path);

// The same reading with a broker's own test of what its client codes look
// like: the last piece of the stem (split at '-', '_' and ' ') whose upper
// case passes looks_like_code, in upper case. The extension never takes
// part. None when no piece qualifies.
std::optional<std::string> client_code_from_file_name(std::string_view path,
                                                      bool (*looks_like_code)(std::string_view));

}  // namespace qm
