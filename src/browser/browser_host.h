// What the broker browser's host keeps beside the session: the day's
// console log.
#pragma once

#include <string_view>

namespace qm {

// Appends "{HH:MM:SS} {text}\n" to "logs/console-YYYY-MM-DD.log" of the
// resolved data folder at the local time, creating the folder and the file
// when missing. Every error is ignored.
void append_console_log(std::string_view text);

}  // namespace qm
