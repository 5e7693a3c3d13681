// Where the data lines of a plot file begin, found from the header's own lines rather than
// from a text search: the header copies texts of the track file as they stand (the
// comment, the projection's texts, the datum, ...), and a comment may well hold a line end
// followed by "SS_DATHR", the start of the column-name line.
#pragma once

#include <cstddef>
#include <string_view>

namespace zephalor::test {

// The offset just past the header's last line, the column names: line 16 when the
// projection has a false-origin line (LCC, LAZA, TTM), line 15 otherwise (UTM, PS, EM).
// A line that holds a text of the track or control file has the fixed width wrthdr gives
// it, so a line end inside that text is not taken for the line's end; the other lines hold
// only the program's own texts and numbers. npos when the file holds no whole header.
inline std::size_t plot_data_offset(std::string_view plot) {
    constexpr std::size_t npos = std::string_view::npos;
    std::size_t at = 0;
    bool ok = true;
    // A line of `width` bytes, or (width 0) up to the first line end.
    auto line = [&](std::size_t width) {
        if (!ok) return;
        const std::size_t end = width == 0 ? plot.find("\r\n", at) : at + width;
        ok = end != npos && end + 2 <= plot.size() && plot.substr(end, 2) == "\r\n";
        if (ok) at = end + 2;
    };
    line(0);   // 1: the dataset, its version and the title
    line(0);   // 2: the number of comment lines
    line(132); // 3: the comment
    line(132); // 4: the banner
    if (!ok || at + 8 > plot.size()) return npos;
    const std::string_view proj = plot.substr(at, 8);
    line(8); // 5: the projection
    // Line 6: the projection's texts, 16 bytes each (UTM: its zone and hemisphere).
    struct Projection {
        std::string_view name;
        std::size_t texts_width;
        bool false_origin;
    };
    static constexpr Projection kProjections[] = {{"UTM     ", 8, false},  {"LCC     ", 64, true},
                                                  {"PS      ", 48, false}, {"EM      ", 32, false},
                                                  {"LAZA    ", 32, true},  {"TTM     ", 32, true}};
    const Projection* p = nullptr;
    for (const Projection& k : kProjections)
        if (k.name == proj) p = &k;
    if (p == nullptr) return npos; // no projection zephalor writes a header for
    line(p->texts_width);
    const bool false_origin = p->false_origin;
    if (false_origin) line(0);           // 7: the false origin
    line(20);                            // the datum and its date
    line(4);                             // the units
    line(8);                             // the time zone
    line(28);                            // the source name, its type and number
    for (int k = 0; k < 5; ++k) line(0); // the domain range, start, end and the column names
    return ok ? at : npos;
}

// The data lines of a plot file (0 when it holds no whole header).
inline long plot_data_lines(std::string_view plot) {
    const std::size_t at = plot_data_offset(plot);
    if (at == std::string_view::npos) return 0;
    long n = 0;
    for (std::size_t i = at; i < plot.size(); ++i) n += plot[i] == '\n';
    return n;
}

} // namespace zephalor::test
