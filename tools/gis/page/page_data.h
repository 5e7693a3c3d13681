// The byte forms of a page: the columns of the track records, packed so that deflate
// finds their regularities, the texts made safe for the places of the page they go to, and
// base64.
#pragma once

#include "tools/gis/record_values.h" // latin1_utf8

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zephalor::gis {

// Appends a column of 32-bit words to `out`, in the form the page's reader undoes: the
// words fall into runs (run k from starts[k] to starts[k + 1], the last to the end; a
// puff's records, a line's points), each word is replaced by its difference from the one
// before it in its run (the first by itself), wrapping, mapped so that small negative
// differences become small numbers (zigzag), and the column is written as four planes:
// every word's lowest byte, then every second byte, and so on. Slowly changing values so
// become long runs of zero bytes.
void append_column(std::string& out, std::span<const uint32_t> words,
                   std::span<const uint32_t> starts);

// Undoes append_column for a column of `n` words (for the tests).
void read_column(std::string_view in, std::span<const uint32_t> starts, std::span<uint32_t> words);

// `bytes` in the zlib format (RFC 1950), which a browser's DecompressionStream("deflate")
// reads; `level` 1 (fast) to 9 (small). Throws std::bad_alloc when zlib runs out of memory.
std::string deflate_bytes(std::string_view bytes, int level);

// Base64 (RFC 4648, with padding), in lines of 76 characters ended by "\n".
std::string base64(std::string_view bytes);

// A JSON string (with its quotes) of valid UTF-8 `s`, safe inside an HTML script element
// of a data type: besides JSON's escapes, '<', '>', '&', the braces and U+2028, U+2029 as \u
// escapes, so that no "</script" or "<!--" (nor a place of the page's frame) appears in it.
std::string json_string(std::string_view s);

// `s` as HTML text or attribute value: '&', '<', '>', '"', '\'' and the braces as character
// references.
std::string html_text(std::string_view s);

} // namespace zephalor::gis
