#include "engine/note_posting.h"

#include "engine/rebuild_context.h"

namespace qm {

Status post_note(RebuildContext& /*context*/, const TradeNote& /*note*/) {
    // Note posting is not written yet: the note posts nothing.
    return {};
}

}  // namespace qm
