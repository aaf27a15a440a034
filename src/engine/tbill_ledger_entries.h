// The treasury-bill lines of the broker ledger in the books: bid money,
// refunds and charges against application money, redemptions that close
// the bill's lots, and the warning for bills held past their maturity.
#pragma once

#include <string_view>
#include <vector>

#include "db/vouchers.h"
#include "engine/ledger_records.h"
#include "result.h"

namespace qm {

struct RebuildContext;

// The source of the vouchers of broker-ledger lines.
inline constexpr std::string_view LEDGER_VOUCHER_SOURCE = "LEDGER";

// The code text of the segment the line's cost centre names
// (segment_of_cost_center), or empty when it names none.
std::string_view ledger_line_segment(const LedgerLine& line);

// Posts the voucher of one ledger line: source LEDGER, source_ref the line
// id, the line's date and particulars, a first line of +amount on the
// broker's ledger account with the line's segment, then the given lines.
Status post_ledger_line_voucher(RebuildContext& context, const LedgerLine& line,
                                std::string_view vtype, std::vector<VoucherLineDraft> rest);

// Takes the context's treasury-bill ledger lines out of it (the list is
// empty afterwards) and posts each, in order, as a Journal of source LEDGER
// referencing the line id. A bid, refund or charge goes against APP_MONEY;
// a redemption removes both lot queues of its bill (this broker account's
// and the one of unknown broker accounts), closes their lots with lot_sales
// rows of term INT and books the discount earned to INC_GSEC_DISCOUNT. A
// redemption of no readable bill, or of a bill not held, goes to SUSPENSE
// with a WARN. Fails with the first error of a posting, an insert or an
// issue.
Status post_tbill_ledger_entries(RebuildContext& context);

// Raises one WARN per lot still held of a treasury bill that matured before
// today, by maturity date, symbol and quantity, dated at the maturity.
// Fails with the first issue insert's error.
Status warn_matured_tbills(RebuildContext& context);

}  // namespace qm
