// The programs' version, set once by the build (the project's VERSION).
#pragma once

#include <string>
#include <string_view>

namespace zephalor {

// The version number, e.g. "7.0.0".
const char* version_number();

// The text of every program's --version: "PROG (ZEPHALOR) VERSION", then `detail` (such
// as the version of a library the program is built with) and a line end.
std::string version_text(std::string_view prog, std::string_view detail = {});

} // namespace zephalor
