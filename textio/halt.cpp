#include "textio/halt.h"

#include <utility>

namespace zephalor {

void halt(const char* text) {
    throw Halt{text};
}

void fail(int status, std::string diagnostic) {
    throw RunFailure{status, std::move(diagnostic)};
}

} // namespace zephalor
