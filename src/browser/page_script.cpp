/*
 * Builds the JavaScript text for a broker's page by filling the markers of an embedded template
 * with the time scale, the message handler's name and the body. The time scale is shared by the
 * whole process, so a change affects only scripts built afterwards.
 */
#include "browser/page_script.h"

#include <fmt/format.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "platform/web_view.h"

namespace qm::embedded {
extern const std::string_view page_wrapper_js;
}

namespace qm {

namespace {

std::atomic<double> time_scale{1.0};

// Replaces the one marker "/*@NAME@*/" of the template.
void fill(std::string& script, std::string_view name, std::string_view value) {
    const std::string marker = fmt::format("/*@{}@*/", name);
    const auto at = script.find(marker);
    if (at != std::string::npos) script.replace(at, marker.size(), value);
}

std::string framed(std::string_view body) {
    std::string script(embedded::page_wrapper_js);
    fill(script, "TIME_SCALE", fmt::format("{}", page_time_scale()));
    fill(script, "HANDLER", js_string(page_message_handler_name));
    // Filled last, so that marker-like text in a body cannot be taken for one of the other
    // markers.
    fill(script, "BODY", body);
    return script;
}

}  // namespace

std::string wrap_page_script(std::string_view preamble, std::string_view job) {
    // Doubled braces are fmt's escape for literal ones. Preamble and job share one try block, so
    // the job sees what the preamble declares.
    return framed(
        fmt::format("  try {{\n{}\n{}\n  }} catch (e) {{\n"
                    "    post('ERR', e && e.message ? e.message : String(e));\n  }}",
                    preamble, job));
}

std::string plain_page_script(std::string_view body) { return framed(body); }

std::string js_string(std::string_view text) {
    // Invalid UTF-8 is replaced, where the library's default handler would throw.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string js_number(int64_t value) { return fmt::format("{}", value); }

double page_time_scale() { return time_scale.load(); }

// Zero, negative and NaN scales all fail the comparison and become 1.
void set_page_time_scale(double scale) { time_scale.store(scale > 0 ? scale : 1.0); }

}  // namespace qm
