// The messages broker pages post back: any text is one message, and a
// delivered file is saved only inside the downloads folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "brokers/back_office/fyers_downloads.h"
#include "browser/page_messages.h"
#include "fuzz_support.h"

namespace {

void check_inside(const qm::PageMessage& message, const std::filesystem::path& folder) {
    const auto* file = std::get_if<qm::PageMessage::File>(&message.value);
    if (file == nullptr) return;
    const std::string path = std::filesystem::weakly_canonical(file->path).string();
    const std::string base = std::filesystem::weakly_canonical(folder).string() + "/";
    qm::fuzz::check(path.starts_with(base), "a delivered file saved outside the downloads folder");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qm;
    const std::filesystem::path folder = fuzz::data_folder() / "downloads";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string_view text = fuzz::text_of(data, size);
    check_inside(parse_back_office_page_message(text, fyers_download_profile(), folder), folder);
    check_inside(parse_console_page_message(text, folder), folder);
    // What was saved is not kept from one input to the next.
    std::filesystem::remove_all(folder, ec);
    return 0;
}
