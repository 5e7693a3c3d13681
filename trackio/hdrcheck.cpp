// Checks shared by the header body readers.
#include "trackio/hdrcheck.h"

#include "textio/listline.h"

namespace zephalor {

void report_capacity(TextOut& lst, std::string_view error_line, std::string_view arrays_use,
                     int32_t capacity, std::string_view file_has, int32_t count,
                     std::string_view advice) {
    list_blank_line(lst);
    {
        listline l(lst);
        l.list_chars(error_line);
        l.list_end();
    }
    {
        listline l(lst);
        l.list_chars(arrays_use);
        l.list_int(capacity);
        l.list_end();
    }
    {
        listline l(lst);
        l.list_chars(file_has);
        l.list_int(count);
        l.list_end();
    }
    listline l(lst);
    l.list_chars(advice);
    l.list_end();
}

void report_source_capacity(TextOut& lst, std::string_view error_line, int32_t largest) {
    report_capacity(lst, error_line, "Arrays use MXSRC = ", MXSRC,
                    "Input file contains NSOURCES = ", largest,
                    "Increase parameter MXSRC and recompile");
}

void report_type_capacity(TextOut& lst, std::string_view error_line, int32_t ntypes) {
    report_capacity(lst, error_line, "Arrays use MXTYPES = ", MXTYPES,
                    "Input file contains NTYPES = ", ntypes,
                    "Increase parameter MXTYPES and recompile");
}

int32_t largest_count(const Head& head) {
    int32_t largest = head.nsources[0];
    for (int32_t c : head.nsources) largest = c > largest ? c : largest;
    return largest;
}

bool check_projection(Head& head) {
    struct Name {
        const char* text;
        int32_t Head::*flag;
    };
    static constexpr Name kNames[6] = {{"UTM     ", &Head::isutm},  {"LCC     ", &Head::islcc},
                                       {"PS      ", &Head::isps},   {"EM      ", &Head::isem},
                                       {"LAZA    ", &Head::islaza}, {"TTM     ", &Head::isttm}};
    for (const Name& n : kNames) {
        if (view(head.proj) == std::string_view(n.text, 8)) {
            head.*n.flag = 1;
            return true;
        }
    }
    return false;
}

} // namespace zephalor
