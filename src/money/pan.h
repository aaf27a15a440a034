// The PAN (the account holder's tax identifier, also the password of
// contract-note PDFs): its shape test and the masking that keeps it out of
// every message, log and screen.
#pragma once

#include <string>
#include <string_view>

namespace qm {

// After trimming: five ASCII upper-case letters (the fourth one of
// "PCHFABTLJG", the kind of holder), four ASCII digits, one ASCII upper-case
// letter. Lower case is invalid.
bool is_valid_pan(std::string_view text);

// After trimming, ten ASCII characters become their first five, "XXXX" and
// the tenth ("ABCPE1234F" -> "ABCPEXXXXF"); the shape is not checked. Any
// other text comes back trimmed and unmasked.
std::string mask_pan(std::string_view text);

// Masks (with mask_pan) every occurrence of pan in text, found from left to
// right without overlaps, comparing ASCII letters without regard to case and
// keeping each occurrence's own letter case. A pan that is not ten ASCII
// characters after trimming leaves the text unchanged. Text may hold any
// UTF-8: the PAN is ASCII, so a byte-wise match can only fall on ASCII
// characters and a rupee sign elsewhere in the message does not stop the mask.
std::string mask_pan_in_text(std::string_view text, std::string_view pan);

}  // namespace qm
