// How a run ends early. Every ending unwinds to the run sequence as an exception, which
// writes the console text, closes the files by the closing rules and returns the status.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace zephalor {

// Exit statuses of the program.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitHalt = 1;    // fatal input error; explanation in the list file
inline constexpr int kExitMissing = 8; // control or track file does not exist
inline constexpr int kExitShort = 8;   // read asks for more bytes than the record holds
inline constexpr int kExitIo = 12;     // cannot create/open/write a file; unexpected end of file
inline constexpr int kExitFloat = 16;  // floating-point overflow, division by zero, invalid

// A fatal input error: the caller has written its explanation to the list file.
struct Halt {
    const char* text; // written to standard error as it stands, then a line end
};

// A failure of file input or output (or of the numeric environment) that no routine handles.
struct RunFailure {
    int status;
    std::string diagnostic; // one or more lines for standard error, each ending in '\n'
};

// Ends the run with the halt text. Never returns.
[[noreturn]] void halt(const char* text);

// Ends the run with a run-time failure. Never returns.
[[noreturn]] void fail(int status, std::string diagnostic);

// For the exception being handled (call it only inside a catch block): tells what ended
// the run, as every program tells it, and returns the exit status. A halt: its text and a
// line end, status 1; a run-time failure: its diagnostic and status; the lack of memory
// and any other exception: "PROG: out of memory" or "PROG: internal error: WHAT" and a
// line end, status 12. `tell` gets the text in pieces, in order; nothing is allocated here,
// since the exception may be the lack of memory.
template <class Tell> int ending_status(std::string_view prog, Tell&& tell) {
    try {
        throw;
    } catch (const Halt& h) {
        tell(std::string_view(h.text));
        tell(std::string_view("\n"));
        return kExitHalt;
    } catch (const RunFailure& f) {
        tell(std::string_view(f.diagnostic));
        return f.status;
    } catch (const std::bad_alloc&) {
        tell(prog);
        tell(std::string_view(": out of memory\n"));
    } catch (const std::exception& e) {
        tell(prog);
        tell(std::string_view(": internal error: "));
        tell(std::string_view(e.what()));
        tell(std::string_view("\n"));
    } catch (...) {
        tell(prog);
        tell(std::string_view(": internal error: unknown exception\n"));
    }
    return kExitIo;
}

} // namespace zephalor
