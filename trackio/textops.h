// Operations on fixed-length texts of the track header. Only byte 32 is a blank.
#pragma once

#include <cstddef>
#include <string_view>

#include "fixtext.h"

namespace zephalor {

// Drops trailing blanks.
inline std::string_view trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}
template <std::size_t N> std::string_view trim(const Text<N>& t) { return trim(view(t)); }

// Removes leading blanks and appends as many, keeping the length.
template <std::size_t N> void shift_left(Text<N>& t) {
    std::size_t lead = 0;
    while (lead < N && t[lead] == ' ') ++lead;
    if (lead == 0 || lead == N) return;
    for (std::size_t i = 0; i + lead < N; ++i) t[i] = t[i + lead];
    for (std::size_t i = N - lead; i < N; ++i) t[i] = ' ';
}

// Equal once the shorter text is padded with blanks: trailing blanks never matter.
inline bool text_equal(std::string_view a, std::string_view b) { return trim(a) == trim(b); }

} // namespace zephalor
