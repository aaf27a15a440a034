#include "browser/browser_host.h"

#include <fmt/format.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "db/book_files.h"

namespace qm {

void append_console_log(std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::filesystem::path folder = resolve_data_folder() / "logs";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    const std::string name = fmt::format("console-{:04}-{:02}-{:02}.log", local.tm_year + 1900,
                                         local.tm_mon + 1, local.tm_mday);
    std::ofstream out(folder / name, std::ios::app | std::ios::binary);
    if (!out) return;
    out << fmt::format("{:02}:{:02}:{:02} {}\n", local.tm_hour, local.tm_min, local.tm_sec, text);
}

}  // namespace qm
