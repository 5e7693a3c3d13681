// Micro-benchmarks of the hot paths: number texts, data lines and framed-record reads.
//   build/release/bench/micro_bench
#include <benchmark/benchmark.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "plot/data_line.h"
#include "real_text_before.h"
#include "textio/numtext.h"
#include "trackio/recread.h"

namespace {

using namespace zephalor;

// Values like those of a plot file: positions in km, spreads and heights in m, ages in s.
std::vector<float> typical_values(std::size_t n) {
    std::vector<float> v(n);
    // The fixed seed gives the same values in every run, so timings can be compared. It must not
    // be zero: the xorshift step below maps zero to zero, and each value would then be the same.
    uint64_t s = 0x9e3779b97f4a7c15ull;
    for (std::size_t i = 0; i < n; ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        // Dropping 11 bits leaves 53, which a double holds exactly, and the divisor is 2^53, so u
        // never rounds up to 1.
        double u = static_cast<double>(s >> 11) / 9007199254740992.0; // [0, 1)
        switch (i % 4) {
        case 0:
            v[i] = static_cast<float>(u * 4000.0 - 2000.0);
            break; // x, y
        case 1:
            v[i] = static_cast<float>(1.0 + u * 3000.0);
            break; // sigma
        case 2:
            v[i] = static_cast<float>(u * 86400.0);
            break; // age
        default:
            // The exponent runs evenly from -6 to 6, so small and large magnitudes are equally
            // frequent: u = 0.25 gives 10^-3, u = 0.75 gives 10^3.
            v[i] = static_cast<float>(std::pow(10.0, u * 12 - 6)); // any magnitude
        }
    }
    return v;
}

// Any bit pattern: every binade, zeros, infinities and NaNs.
std::vector<float> random_bits(std::size_t n) {
    std::vector<float> v(n);
    uint64_t s = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        // The low 32 bits are reinterpreted, not converted. A numeric conversion would yield whole
        // numbers only, without NaNs, infinities or tiny fractions.
        v[i] = std::bit_cast<float>(static_cast<uint32_t>(s));
    }
    return v;
}

// The list-directed real text, side by side: today's routine, the routine it replaced
// (real_text_before.cpp, a copy kept for this comparison) and the library's nine digits.
using Values = std::vector<float> (*)(std::size_t);
// The routine is a template argument, so its call is direct and can be inlined, while the value
// generator is an ordinary argument that runs once, before the timed loop.
template <char* (*Text)(char*, float)> void run_real_text(benchmark::State& state, Values make) {
    const std::vector<float> vals = make(4096);
    char buf[32];
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because 4096 is a power of two: 4095 is followed by 0. Keeping
        // the returned end pointer, and clobbering memory after it, stops the compiler from
        // dropping the text written to buf.
        benchmark::DoNotOptimize(Text(buf, vals[i++ & 4095]));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_real_text(benchmark::State& state, Values make) {
    run_real_text<real_text>(state, make);
}
void BM_real_text_before(benchmark::State& state, Values make) {
    run_real_text<before::real_text>(state, make);
}
BENCHMARK_CAPTURE(BM_real_text, typical, typical_values);
BENCHMARK_CAPTURE(BM_real_text_before, typical, typical_values);
BENCHMARK_CAPTURE(BM_real_text, any_bits, random_bits);
BENCHMARK_CAPTURE(BM_real_text_before, any_bits, random_bits);

// The reference the exact method replaces: nine digits by the library.
void BM_to_chars_reference(benchmark::State& state, Values make) {
    const std::vector<float> vals = make(4096);
    char buf[64];
    std::size_t i = 0;
    for (auto _ : state) {
        // Precision 8 counts the digits after the point, so with the one before it the text has
        // nine significant digits. Widening a float to double is exact, so the library sees the
        // same value.
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(vals[i++ & 4095]),
                               std::chars_format::scientific, 8);
        benchmark::DoNotOptimize(r.ptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_to_chars_reference, typical, typical_values);
BENCHMARK_CAPTURE(BM_to_chars_reference, any_bits, random_bits);

void BM_int_text(benchmark::State& state) {
    std::vector<int32_t> vals(4096);
    // The product is formed in 64 bits, shifted by 0 to 31 places and cut to its low 32 bits,
    // which mixes lengths and signs: i = 0 gives 0, i = 31 gives 38 and i = 32 gives -957401568.
    for (std::size_t i = 0; i < vals.size(); ++i)
        vals[i] = static_cast<int32_t>((i * 2654435761u) >> (i % 32));
    char buf[16];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(int_text(buf, vals[i++ & 4095]));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_int_text);

template <void (*Field)(char*, float, int, int)> void run_fixed_field(benchmark::State& state) {
    const std::vector<float> vals = typical_values(4096);
    char buf[16];
    std::size_t i = 0;
    for (auto _ : state) {
        // Twelve characters hold even the largest typical value, 1000000.000 with its eleven, so
        // the runs time digit writing and not the asterisk fill. The width must stay within the 16
        // bytes of buf.
        Field(buf, vals[i++ & 4095], 12, 3);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
void BM_fixed_field(benchmark::State& state) {
    run_fixed_field<fixed_field>(state);
}
void BM_fixed_field_before(benchmark::State& state) {
    run_fixed_field<before::fixed_field>(state);
}
BENCHMARK(BM_fixed_field);
BENCHMARK(BM_fixed_field_before);

// A temporary file of `n` framed track records of 48 bytes.
std::string track_records(std::size_t n) {
    std::string path = "/tmp/zephalor-micro-bench-XXXXXX";
    // mkstemp overwrites the X characters in place, so path holds the real file name afterwards.
    int fd = ::mkstemp(path.data());
    // A record is a 4-byte length, 48 bytes of zeros as payload and the same length again, hence
    // 56 bytes with the second length at offset 52.
    std::string rec(56, '\0');
    uint32_t len = 48;
    std::memcpy(rec.data(), &len, 4);
    std::memcpy(rec.data() + 52, &len, 4);
    std::string chunk;
    for (std::size_t i = 0; i < 4096; ++i) chunk += rec;
    // Whole chunks are written, so n is rounded up to a multiple of 4096; 2^20 records take 256
    // writes. If mkstemp failed, fd is -1 and the first write aborts the run.
    for (std::size_t i = 0; i < n; i += 4096)
        if (::write(fd, chunk.data(), chunk.size()) < 0) std::abort();
    ::close(fd);
    return path;
}

// One framed-record read of a 48-byte track record with twelve destinations.
void BM_recread_track_record(benchmark::State& state, bool fast) {
    const std::size_t n = 1 << 20;
    std::string path = track_records(n);
    TrackFile trk;
    int32_t ints[12];
    // Starting at zero makes the first pass open the file.
    std::size_t left = 0;
    for (auto _ : state) {
        if (left == 0) {
            // Reopening the file after n records keeps the reads from running past its end, and
            // the paused timer keeps that cost out of the result.
            state.PauseTiming();
            trk.close();
            trk.attach(::open(path.c_str(), O_RDONLY), "bench");
            left = n;
            state.ResumeTiming();
        }
        --left;
        if (fast) {
            const unsigned char* p = record_in_buffer(trk, 48);
            if (p == nullptr) std::abort();
            // The copy leaves the payload in ints, as the other branch does, so both variants
            // deliver the data to the same place.
            std::memcpy(ints, p, 48);
        } else {
            recread(trk, {d_ints(ints, 12)}, false, "track record");
        }
        benchmark::DoNotOptimize(ints);
    }
    // The file can be removed only here, since the loop reopens it by name.
    trk.close();
    ::unlink(path.c_str());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_recread_track_record, destination_list, false);
BENCHMARK_CAPTURE(BM_recread_track_record, whole_record, true);

// One 15-value data line into the plot file's buffer, today's and as it was composed with
// the routines it replaced.
template <char* (*Line)(char*, const Trak&, int, const IntText&, const LineTail&)>
void run_data_line(benchmark::State& state) {
    const std::vector<float> vals = typical_values(4096);
    Trak trak;
    for (int k = 0; k < MXTRAK; ++k) {
        trak.ss_dathr[k] = 2019123121, trak.ss_sec[k] = k * 17, trak.pf_code[k] = k % 3;
        // Each k takes seven consecutive values. As 7 is not a multiple of 4, a column meets all
        // four kinds of typical value in turn: x reads indices 0, 7, 14 and 21, which are kinds 0,
        // 3, 2 and 1.
        const auto at = static_cast<std::size_t>(7 * k);
        trak.x[k] = vals[at % 4096], trak.y[k] = vals[(at + 1) % 4096];
        trak.sig_y[k] = vals[(at + 2) % 4096], trak.sig_z[k] = vals[(at + 3) % 4096];
        trak.age_sec[k] = vals[(at + 4) % 4096], trak.z[k] = vals[(at + 5) % 4096];
        trak.zi[k] = vals[(at + 6) % 4096];
    }
    TextOut out;
    TextOut::Options o;
    o.buffer = 1 << 20;
    o.cut_at_close = false;
    // The null device discards the bytes, so no disk speed enters the figure.
    out.attach(::open("/dev/null", O_WRONLY), "/dev/null", o);
    // The tail and the date text are composed once and shared by all lines; the loop formats only
    // what varies with k.
    const LineTail tail = line_tail(2019123121, 900, 2019123122, 0, 42);
    const IntText date = int_field_text(2019123121);
    int k = 0;
    for (auto _ : state) {
        // The order matters: reserve supplies the room, Line writes there and returns the end of
        // its text, and commit receives that end.
        out.commit(Line(out.reserve(kDataLineRoom), trak, k, date, tail));
        k = k + 1 == MXTRAK ? 0 : k + 1;
    }
    out.close();
    state.SetItemsProcessed(state.iterations());
}
void BM_data_line(benchmark::State& state) {
    run_data_line<data_line>(state);
}
void BM_data_line_before(benchmark::State& state) {
    run_data_line<before::data_line>(state);
}
BENCHMARK(BM_data_line);
BENCHMARK(BM_data_line_before);

} // namespace

// This defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
