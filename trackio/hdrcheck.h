// Checks shared by the header body readers, and the capacity report they share with the
// snapshot reader.
#pragma once

#include <cstdint>
#include <string_view>

#include "head.h"
#include "textio/textout.h"

namespace zephalor {

// Sets the flag of head.proj when it is one of the six projection names; false if none.
bool check_projection(Head& head);

// The largest of all MXTYPES entries of nsources.
int32_t largest_count(const Head& head);

// The five list-file lines of a count above an array's capacity: a blank line, the error
// line, `arrays_use` with the capacity, `file_has` with the count, the advice.
void report_capacity(TextOut& lst, std::string_view error_line, std::string_view arrays_use,
                     int32_t capacity, std::string_view file_has, int32_t count,
                     std::string_view advice);

// Those of a count above MXSRC, or of a type count above MXTYPES.
void report_source_capacity(TextOut& lst, std::string_view error_line, int32_t largest);
void report_type_capacity(TextOut& lst, std::string_view error_line, int32_t ntypes);

} // namespace zephalor
