// Fixed-length text: n one-byte characters, blank-padded on the right.
// Only the space (byte 32) counts as a blank; zero bytes are ordinary characters.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zephalor {

template <std::size_t N> using Text = std::array<char, N>;

// A text of N blanks.
template <std::size_t N> constexpr Text<N> blanks() {
    Text<N> t{};
    t.fill(' ');
    return t;
}

// A text holding `s` padded with blanks (or cut) to N characters.
template <std::size_t N> constexpr Text<N> text_of(std::string_view s) {
    Text<N> t = blanks<N>();
    for (std::size_t i = 0; i < N && i < s.size(); ++i) t[i] = s[i];
    return t;
}

template <std::size_t N> std::string_view view(const Text<N>& t) { return {t.data(), N}; }

} // namespace zephalor
