#include "util/mk_case.h"

#include "fixtext.h"
#include "textio/halt.h"
#include "textio/listline.h"

namespace zephalor {
namespace {

struct Direction {
    std::string_view word;
    unsigned char lowest, highest;
    int add;
};
constexpr Direction kDirections[2] = {{"UPPER", 97, 122, -32}, {"LOWER", 65, 90, +32}};

} // namespace

void mk_case(TextOut& iounit, std::string_view caller, std::string_view action, char* text,
             std::size_t len) {
    const Direction* dir = nullptr;
    for (const Direction& d : kDirections)
        if (trim(action) == d.word) dir = &d;
    if (dir == nullptr) {
        auto line = [&](auto... items) {
            listline l(iounit);
            (l.list_chars(items), ...);
            l.list_end();
        };
        line(std::string_view("ERROR in MK_CASE -- Invalid ACTION"));
        line(std::string_view("   ACTION expected: UPPER or LOWER"));
        line(std::string_view("   ACTION found   : "), action);
        line(std::string_view("Called from  "), caller);
        halt("HALT in MK_CASE -- see list file");
    }
    for (std::size_t i = 0; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b >= dir->lowest && b <= dir->highest) text[i] = static_cast<char>(b + dir->add);
    }
}

} // namespace zephalor
