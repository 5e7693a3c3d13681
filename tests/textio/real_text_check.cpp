// real_text_check: compares real_text with an independent reference over single-precision
// bit patterns, all 2^32 of them with --all.
//
//   real_text_check [--all | --step N] [--threads T]
//
// The reference is std::to_chars(double(v), scientific, 8): nine correctly rounded digits
// of the exact value (widening to double is exact), re-laid out in the list-directed form
// (fixed for 0.1 <= |v| < 1e9, else d.ddddddddE+xx; Inf, NaN, signed). Without --all every
// N-th pattern (default 997) is checked, plus, with both signs, every power of ten and
// the two patterns on each side of it.
// Prints the number of patterns checked and the first mismatches; exits 1 on any mismatch.
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "textio/numtext.h"

namespace {

// The reference text of v at out; returns its length. No allocation.
int reference(char* out, float v) {
    char* p = out;
    const bool neg = std::signbit(v);
    if (std::isnan(v) || std::isinf(v)) {
        if (neg) *p++ = '-';
        std::memcpy(p, std::isnan(v) ? "NaN" : "Inf", 3);
        return static_cast<int>(p + 3 - out);
    }
    if (v == 0.0f) {
        std::memcpy(p, "0.00000000E+00", 14);
        return 14;
    }
    char s[40];
    const auto r = std::to_chars(s, s + sizeof s, std::fabs(static_cast<double>(v)),
                                 std::chars_format::scientific, 8);
    // s = d.ddddddddE±xx[x]
    char digits[9];
    digits[0] = s[0];
    std::memcpy(digits + 1, s + 2, 8);
    int x = 0;
    std::from_chars(s + 12, r.ptr, x);
    if (s[11] == '-') x = -x;
    if (neg) *p++ = '-';
    const float a = std::fabs(v);
    if (a >= 0.1f && a < 1.0e9f) {
        const int E = x + 1; // digits before the point, 0 to 9
        if (E == 0) *p++ = '0';
        std::memcpy(p, digits, static_cast<std::size_t>(E));
        p += E;
        *p++ = '.';
        std::memcpy(p, digits + E, static_cast<std::size_t>(9 - E));
        p += 9 - E;
    } else {
        *p++ = digits[0];
        *p++ = '.';
        std::memcpy(p, digits + 1, 8);
        p += 8;
        *p++ = 'E';
        *p++ = x < 0 ? '-' : '+';
        const int ax = x < 0 ? -x : x;
        *p++ = static_cast<char>('0' + ax / 10);
        *p++ = static_cast<char>('0' + ax % 10);
    }
    return static_cast<int>(p - out);
}

struct Shared {
    std::atomic<uint64_t> checked{0};
    std::atomic<uint64_t> mismatches{0};
    std::mutex print;
};

void check(uint32_t bits, Shared& sh, uint64_t& local) {
    const float v = std::bit_cast<float>(bits);
    char got[32];
    char want[32];
    const int n = static_cast<int>(zephalor::real_text(got, v) - got);
    const int m = reference(want, v);
    ++local;
    if (n != m || std::memcmp(got, want, static_cast<std::size_t>(n)) != 0) {
        if (sh.mismatches.fetch_add(1) < 10) {
            std::lock_guard<std::mutex> lock(sh.print);
            std::printf("mismatch 0x%08x: got \"%.*s\", want \"%.*s\"\n", bits, n, got, m, want);
        }
    }
}

void usage() {
    std::fprintf(stderr, "usage: real_text_check [--all | --step N] [--threads T]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    uint64_t step = 997;
    unsigned threads = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--all") {
            step = 1;
        } else if (a == "--step" && i + 1 < argc) {
            step = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--threads" && i + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            usage();
        }
    }
    if (step == 0 || threads == 0 || threads > 64) usage();

    Shared sh;
    const auto t0 = std::chrono::steady_clock::now();
    constexpr uint64_t kPatterns = uint64_t{1} << 32;
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            uint64_t local = 0;
            for (uint64_t b = uint64_t{t} * step; b < kPatterns; b += uint64_t{threads} * step)
                check(static_cast<uint32_t>(b), sh, local);
            sh.checked += local;
        });
    }
    for (std::thread& th : pool) th.join();
    if (step > 1) {
        // With both signs, every power of ten and the two patterns on each side of it, where
        // the form and the exponent change.
        uint64_t local = 0;
        for (int e = -45; e <= 38; ++e) {
            const uint32_t b = std::bit_cast<uint32_t>(static_cast<float>(std::pow(10.0, e)));
            for (uint32_t d = 0; d < 5; ++d) {
                for (uint32_t sign : {0u, 0x80000000u}) {
                    check((b + d - 2) | sign, sh, local);
                }
            }
        }
        sh.checked += local;
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("real_text_check: %llu bit patterns checked, %llu mismatches, %.1f s\n",
                static_cast<unsigned long long>(sh.checked.load()),
                static_cast<unsigned long long>(sh.mismatches.load()), secs);
    return sh.mismatches.load() == 0 ? 0 : 1;
}
