/*
 * Turns a segment or P&L-kind code into its display text by searching a small fixed table.
 */
#include "reports/segment_labels.h"

#include <array>
#include <utility>

namespace qm {

std::string segment_display_label(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> LABELS = {{
        {"", "General"},
        {"GENERAL", "General"},
        {"CASH", "Cash"},
        {"FNO", "F&O"},
        {"COMM", "Commodity"},
        {"CDS", "Currency"},
        {"MF", "Mutual funds"},
        {"INTRADAY", "Intraday"},
        {"DELIVERY", "Delivery"},
    }};
    for (const auto& [known, label] : LABELS) {
        // The table holds views of literals, so the label is copied into a string the caller owns.
        if (code == known) return std::string(label);
    }
    return std::string(code);
}

}  // namespace qm
