#include "textio/files.h"

#include "textio/halt.h"
#include "textio/platform.h"

namespace zephalor {

std::string file_label(const std::string& role, const std::string& name) {
    return role + " '" + name + "'";
}

int open_old(const std::string& name, const std::string& role, const char* prog) {
    const std::string label = file_label(role, name);
    if (name.empty() || platform::look_up(name) == platform::Lookup::missing)
        fail(kExitMissing, std::string(prog) + ": " + label + " does not exist\n");
    int err = 0;
    const int fd = platform::open_read(name, err);
    if (fd < 0)
        fail(kExitIo, std::string(prog) + ": cannot open " + label + ": " +
                          platform::error_text(err) + "\n");
    if (platform::is_directory(fd)) {
        platform::close(fd, err);
        fail(kExitIo, std::string(prog) + ": cannot open " + label + ": " +
                          platform::error_text(platform::is_directory_error()) + "\n");
    }
    return fd;
}

int open_replace(const std::string& name, const std::string& role, const char* prog) {
    int err = 0;
    const int fd = platform::open_write(name, true, err);
    if (fd < 0)
        fail(kExitIo, std::string(prog) + ": cannot create " + file_label(role, name) + ": " +
                          platform::error_text(err) + "\n");
    return fd;
}

int open_unknown(const std::string& name, const std::string& role, const char* prog) {
    if (name.empty())
        fail(kExitIo, std::string(prog) + ": cannot create the " + role +
                          ": the control file names no file\n");
    int err = 0;
    const int fd = platform::open_write(name, false, err);
    if (fd < 0)
        fail(kExitIo, std::string(prog) + ": cannot open " + file_label(role, name) + ": " +
                          platform::error_text(err) + "\n");
    return fd;
}

} // namespace zephalor
