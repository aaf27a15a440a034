// Reading the stored contract notes into the notes the rebuild posts.
#pragma once

#include <string>
#include <vector>

#include "engine/trade_note.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// The error of a contract note whose stored trade date does not read.
std::string bad_cn_date_error();

// Every contract note of the book as a note of kind ContractNote, by trade
// date and id. Fails with "bad contract note date" or the database's text.
Result<std::vector<TradeNote>> load_contract_notes(RebuildContext& context);

}  // namespace qm
