// The frame of every script the program runs in a broker's page.
//
// A script is one immediately invoked async function whose evaluation ends
// in a plain value (the engine cannot hand back the Promise). It sees
// `post(...parts)`, which joins its arguments with line feeds and posts the
// text to the program; `pause(min, max)`, a random wait in milliseconds; and
// `scaled(ms)`, which every wait and elapsed-time check goes through. A
// wrapped script reports anything thrown as "ERR\n" and the error's message.
//
// Values from outside (client IDs, dates, counts) enter a script only as
// JSON literals, through js_string and js_number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qm {

// The try block runs the broker's preamble, then the job part.
std::string wrap_page_script(std::string_view preamble, std::string_view job);

// The same frame without the catch: for the login checks, which post only
// LOGGEDIN.
std::string plain_page_script(std::string_view body);

// A JSON string literal (ASCII only, so no line separator can end it).
std::string js_string(std::string_view text);
std::string js_number(int64_t value);

// How much faster or slower than real time page scripts wait: 1 in the
// program, small in tests. Read when a script is built.
double page_time_scale();
void set_page_time_scale(double scale);

}  // namespace qm
