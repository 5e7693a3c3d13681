// Whole runs of the built programs against golden files: each folder here is one case,
// with the files the run starts with (input/, and inputs.txt naming files of the source
// tree to copy in as "name path"), the files the working directory holds afterwards, in
// its subdirectories too (expected/, compared byte for byte; any other new file is an
// error), the exact standard output and error (stdout.exact, stderr.exact) and the exit
// status (exit); `args`, when present, holds the command-line arguments, one per line, and
// `program`, when present, the name of the program to run (zephalor-inspect, ...; without
// it zephalor). A case of a program the build does not make is skipped.
//
// ZEPHALOR_GOLDEN_UPDATE=1 writes what the run gave into the case instead of comparing:
// review the difference before committing it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run.h"
#include "support/testutil.h"

namespace zephalor {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const fs::path kGolden = ZEPHALOR_GOLDEN_DIR;
const fs::path kSource = ZEPHALOR_SOURCE_DIR;

std::vector<std::string> cases() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(kGolden))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(p.string()));
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) lines.push_back(l);
    return lines;
}

bool updating() {
    const char* u = std::getenv("ZEPHALOR_GOLDEN_UPDATE");
    return u != nullptr && std::string(u) == "1";
}

// Copies the case's starting files into dir; returns their names and bytes.
std::vector<std::pair<std::string, std::string>> set_up(const fs::path& c, const TempDir& dir) {
    std::vector<std::pair<std::string, std::string>> inputs;
    if (fs::is_directory(c / "input"))
        for (const auto& e : fs::directory_iterator(c / "input"))
            inputs.emplace_back(e.path().filename().string(), read_file(e.path().string()));
    if (fs::exists(c / "inputs.txt"))
        for (const std::string& l : lines_of(c / "inputs.txt")) {
            const std::size_t sp = l.find(' ');
            inputs.emplace_back(l.substr(0, sp), read_file((kSource / l.substr(sp + 1)).string()));
        }
    for (const auto& [name, bytes] : inputs) write_file(dir.file(name), bytes);
    return inputs;
}

// The files below dir, by their paths relative to it ('/' between the parts).
std::vector<std::string> files_below(const fs::path& dir) {
    std::vector<std::string> names;
    if (!fs::is_directory(dir)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) names.push_back(e.path().lexically_relative(dir).generic_string());
    return names;
}

// The case's program and its path; zephalor when the case names none.
std::pair<std::string, std::string> program_of(const fs::path& c) {
    if (!fs::exists(c / "program")) return {"zephalor", test::zephalor_bin()};
    const std::vector<std::string> lines = lines_of(c / "program");
    const std::string name = lines.empty() ? "zephalor" : lines.front();
    return {name, name == "zephalor" ? test::zephalor_bin() : test::tool_bin(name)};
}

class Golden : public testing::TestWithParam<std::string> {};

// Shows, case by case, every byte the program writes: files, console and status.
TEST_P(Golden, RunMatchesTheGoldenFiles) {
    ASSERT_FALSE(test::zephalor_bin().empty()) << "ZEPHALOR_BIN is not set";
    const fs::path c = kGolden / GetParam();
    const auto [name, exe] = program_of(c);
    if (name != "zephalor" && !test::file_exists(exe)) GTEST_SKIP() << name << " is not built";
    TempDir dir;
    const auto inputs = set_up(c, dir);
    std::vector<std::string> args;
    if (fs::exists(c / "args")) args = lines_of(c / "args");
    const test::RunResult r = name == "zephalor" ? test::run_zephalor(dir.path().string(), args)
                                                 : test::run_in(dir.path(), exe, args);

    std::set<std::string> expected;
    for (const std::string& file : files_below(c / "expected")) expected.insert(file);
    std::set<std::string> produced; // new or changed files of the working directory
    for (const std::string& file : files_below(dir.path())) {
        auto in = std::find_if(inputs.begin(), inputs.end(),
                               [&](const auto& i) { return i.first == file; });
        if (in == inputs.end() || in->second != read_file(dir.file(file))) produced.insert(file);
    }

    if (updating()) {
        fs::create_directories(c / "expected");
        for (const std::string& file : produced) expected.insert(file);
        for (const std::string& file : expected) {
            fs::create_directories((c / "expected" / file).parent_path());
            write_file((c / "expected" / file).string(), read_file(dir.file(file)));
        }
        write_file((c / "stdout.exact").string(), r.out);
        write_file((c / "stderr.exact").string(), r.err);
        write_file((c / "exit").string(), std::to_string(r.status) + "\n");
        GTEST_SKIP() << "golden files of " << GetParam() << " written";
    }

    EXPECT_EQ(std::to_string(r.status) + "\n", read_file((c / "exit").string()));
    EXPECT_EQ(r.out, read_file((c / "stdout.exact").string()));
    EXPECT_EQ(r.err, read_file((c / "stderr.exact").string()));
    for (const std::string& file : expected) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(test::file_exists(dir.file(file))) << "the run left no " << file;
        EXPECT_EQ(read_file(dir.file(file)), read_file((c / "expected" / file).string()));
    }
    for (const std::string& file : produced)
        EXPECT_TRUE(expected.count(file) == 1)
            << "the run wrote " << file << ", which the case does not expect";
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<std::string>& p) {
                             std::string n = p.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
} // namespace zephalor
