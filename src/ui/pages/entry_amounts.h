// What the data-entry pages share about typed amounts: a text that does not
// read as an amount counts as zero, and a grid of debit and credit boxes
// adds up to two totals.
#pragma once

#include <string_view>

#include "money/money.h"

namespace qm {

// The paise of a typed amount; 0 when it does not parse (also when empty).
Paise typed_paise(std::string_view text);

struct AmountTotals {
    Paise debit = 0;
    Paise credit = 0;
    // Adds one row's typed debit and credit.
    void add(std::string_view debit_text, std::string_view credit_text) {
        debit += typed_paise(debit_text);
        credit += typed_paise(credit_text);
    }
};

}  // namespace qm
