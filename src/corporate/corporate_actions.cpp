#include "corporate/corporate_actions.h"

#include "db/book.h"

namespace qm {

Result<std::vector<CorporateAction>> load_corporate_actions(Book& /*book*/) {
    // The reading of corporate_actions is not written yet: no actions.
    return std::vector<CorporateAction>{};
}

}  // namespace qm
