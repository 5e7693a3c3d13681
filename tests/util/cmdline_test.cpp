// The GNU-style command lines of the programs beside zephalor.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/cmdline.h"

namespace zephalor {
namespace {

constexpr LongOption kKnown[] = {
    {"source", true}, {"show-crs", false}, {"help", false}, {"version", false}, {"json", false}};

// The options as "name=value" and the operands, or the error.
std::string parsed(const std::vector<std::string>& args) {
    CommandLine cl;
    std::string error;
    if (!parse_command_line(args, kKnown, cl, error)) return "error: " + error;
    std::string s;
    for (const auto& o : cl.options) s += std::string(o.name) + "=" + o.value + " ";
    for (const auto& op : cl.operands) s += "[" + op + "] ";
    return s;
}

// Shows each rule of the command line, one row a rule.
TEST(CommandLine, GnuRules) {
    const struct {
        std::vector<std::string> args;
        std::string result;
    } rows[] = {
        {{}, ""},
        {{"a.dat", "--json", "b"}, "json= [a.dat] [b] "},
        {{"--source", "S1", "--source=S2"}, "source=S1 source=S2 "},
        {{"--sou", "S1", "--j"}, "source=S1 json= "}, // unique prefixes
        {{"--source="}, "source= "},                  // an empty value
        {{"--s"}, "error: option '--s' is ambiguous; possibilities: '--source' '--show-crs'"},
        {{"--sh"}, "show-crs= "},
        {{"--source"}, "error: option '--source' requires an argument"},
        {{"--json=yes"}, "error: option '--json' doesn't allow an argument"},
        {{"--frob"}, "error: unrecognized option '--frob'"},
        {{"-x", "a"}, "error: invalid option -- 'x'"},
        {{"-", "--", "--json", "-x"},
         "[-] [--json] [-x] "},                     // "-" is an operand; "--" ends the options
        {{"--source", "--json"}, "source=--json "}, // a value may look like an option
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const auto& a : row.args) shown += a + " ";
        SCOPED_TRACE(shown);
        EXPECT_EQ(parsed(row.args), row.result);
    }
}

} // namespace
} // namespace zephalor
