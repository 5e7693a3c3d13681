#include "textio/version.h"

#ifndef ZEPHALOR_VERSION
#error "ZEPHALOR_VERSION must be defined by the build"
#endif

namespace zephalor {

const char* version_number() {
    return ZEPHALOR_VERSION;
}

std::string version_text(std::string_view prog, std::string_view detail) {
    std::string text(prog);
    text += " (ZEPHALOR) ";
    text += ZEPHALOR_VERSION;
    text += detail;
    text += '\n';
    return text;
}

} // namespace zephalor
