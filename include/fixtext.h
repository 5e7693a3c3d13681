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

template <std::size_t N> constexpr std::string_view view(const Text<N>& t) {
    return {t.data(), N};
}

// Drops trailing blanks.
constexpr std::string_view trim(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}
template <std::size_t N> constexpr std::string_view trim(const Text<N>& t) {
    return trim(view(t));
}

// Removes leading blanks and appends as many, keeping the length.
template <std::size_t N> constexpr void shift_left(Text<N>& t) {
    std::size_t lead = 0;
    while (lead < N && t[lead] == ' ') ++lead;
    if (lead == 0 || lead == N) return;
    for (std::size_t i = 0; i + lead < N; ++i) t[i] = t[i + lead];
    for (std::size_t i = N - lead; i < N; ++i) t[i] = ' ';
}

// Equal once the shorter text is padded with blanks: trailing blanks never matter.
constexpr bool text_equal(std::string_view a, std::string_view b) {
    return trim(a) == trim(b);
}

} // namespace zephalor
