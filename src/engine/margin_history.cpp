/*
 * Keeps a broker account's margin lines and answers, for a date, how far their running sum stands
 * above its lowest point.
 */
#include "engine/margin_history.h"

#include "engine/ledger_narration.h"
#include "text/text.h"

namespace qm {

bool is_margin_particulars(std::string_view particulars) {
    return is_margin_narration(to_lower_unicode(particulars));
}

void MarginHistory::add(std::optional<Date> date, int64_t amount) {
    lines_.push_back(Line{date, amount});
    running_ += amount;
    if (running_ < lowest_) lowest_ = running_;
}

Result<Paise> MarginHistory::blocked_at(Date date, bool through) const {
    Int128 running = 0;
    Int128 at_date = 0;
    for (const Line& line : lines_) {
        running += line.amount;
        if (line.date && (*line.date < date || (through && *line.date == date))) {
            at_date = running;
        }
    }
    // Lines of -500 and +200 end at -300 with a lowest sum of -500, which gives 200. The lowest
    // sum starts at 0, so it is never positive.
    const std::optional<Paise> margin = narrow_paise(at_date - lowest_);
    if (!margin) return fail("margin amounts of the broker ledger are out of range");
    return *margin;
}

}  // namespace qm
