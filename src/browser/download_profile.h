// What the program knows of one broker's downloaded reports: how a file
// delivered by its page is decoded, checked and named.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "browser/download_period.h"
#include "result.h"

namespace qm {

// What the program knows of one back-office broker's downloads.
struct BrokerDownloadProfile {
    std::string_view broker_code;
    // report, client ID, period -> the saved file's name
    std::function<std::string(DownloadReport, std::string_view, const DownloadPeriod&)> file_name;
    // the message's data field -> the file's bytes
    std::function<Result<std::string>(std::string_view)> decode_payload;
    // report, client ID, period, bytes -> the number of rows
    std::function<Result<uint64_t>(DownloadReport, std::string_view, const DownloadPeriod&,
                                   std::string_view)>
        verify_download;
    int32_t default_first_year = 2000;
};

}  // namespace qm
