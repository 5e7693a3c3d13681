// A list file and a console that tests can read back after a routine reported and halted.
#pragma once

#include "support/testutil.h"
#include "textio/textout.h"

namespace zephalor::test {

class CapturedReport {
  public:
    CapturedReport() {
        list_.attach(open_write(dir_.file("list")), "list file");
        con_.attach(open_write(dir_.file("console.txt")), "console");
    }
    ReportUnit unit() { return {list_, con_}; }
    TextOut& list() { return list_; }
    // Closes both files and returns what each holds.
    std::string list_text() {
        close();
        return read_file(dir_.file("list"));
    }
    std::string console_text() {
        close();
        return read_file(dir_.file("console.txt"));
    }

  private:
    void close() {
        list_.close();
        con_.close();
    }
    TempDir dir_;
    TextOut list_, con_;
};

} // namespace zephalor::test
