// The search for a requested source among the track header's source names, as zephalor
// does it for the control file's name and every other program for the names it is given.
#pragma once

#include <cstdint>

#include "fixtext.h"
#include "head.h"
#include "textio/textout.h"

namespace zephalor {

// Every stored name to upper case, as the search compares them (once per header).
void upcase_names(TextOut& lst, Head& head);

// The source search, after upcase_names: upper-cases srcreq in place and sets itype and
// isrc to the last stored name equal to it once trailing blanks are dropped; lists every
// name in lst and halts when nothing matched.
void find_source(TextOut& lst, const Head& head, Text<16>& srcreq, int32_t& itype, int32_t& isrc);

// Its steps. The match (itype and isrc keep their values when there is none, and false is
// returned unless both are non-zero):
bool match_source(const Head& head, const Text<16>& srcreq, int32_t& itype, int32_t& isrc);
// and the list of every name and the halt when nothing matched.
[[noreturn]] void report_not_found(TextOut& lst, const Head& head, const Text<16>& srcreq);

} // namespace zephalor
