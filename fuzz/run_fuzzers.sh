#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset "fuzz", clang) and runs each for a while.
#
#   fuzz/run_fuzzers.sh [SECONDS_PER_HARNESS] [HARNESS...]
#
# SECONDS_PER_HARNESS defaults to 20 (about two minutes for all six, which is what CI
# runs); the harnesses are fuzz_run (the whole program on a track file), fuzz_split
# (zephalor-split on a track file, against zephalor), fuzz_gis (zephalor-gis on a track
# file, against zephalor; only when GDAL is there), fuzz_grid (zephalor-grid on a track
# file, against zephalor; only when GDAL is there), fuzz_control (the control-file
# reader) and fuzz_numtext (the real-number texts), all by default, one after another. Set ZEPHALOR_FUZZ_NO_BUILD=1 to skip the configure, the
# build and the seed generation (when another run of this script already did them, e.g.
# to run two harnesses side by side). Set ZEPHALOR_TRACKGEN to a built zephalor-trackgen
# (e.g. build/release/bin/zephalor-trackgen) to make the seeds with it instead of building
# one under the fuzz preset.
#
# Everything lives below build/fuzz:
#   corpus/<harness>/    the working corpus: seeds generated here with zephalor-trackgen
#                        (every dataset version and projection, a few small groups) plus
#                        whatever the fuzzer adds; kept from run to run
#   logs/<harness>.log   the fuzzer's output
#   artifacts/<harness>/ crashes, leaks, timeouts and out-of-memory inputs
# The script exits non-zero when any harness reports a finding (a crash, a sanitizer
# report, a mismatch against a reference, a leak, a timeout or running out of memory).
# fuzz/corpus/<harness>/ holds the minimised corpus of earlier long runs (read as well,
# so that a short run starts where they ended); refresh it with
#   build/fuzz/fuzz/<harness> -merge=1 NEWDIR fuzz/corpus/<harness> build/fuzz/corpus/<harness>
# Minimise a finding with `build/fuzz/fuzz/<harness> -minimize_crash=1 -runs=10000 FILE`
# and keep it as fuzz/regressions/<harness>/<name>: it is then replayed by the tests.
set -euo pipefail

cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-20}
shift || true
harnesses=("$@")

out=$root/build/fuzz
bin=$out/fuzz
# The seeds' generator: $ZEPHALOR_TRACKGEN (e.g. another build's, as CI gives), otherwise
# built here.
gen=${ZEPHALOR_TRACKGEN:-$out/bin/zephalor-trackgen}
build_gen=()
[ -n "${ZEPHALOR_TRACKGEN:-}" ] || build_gen=(zephalor-trackgen)

if [ "${ZEPHALOR_FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  harnesses=(fuzz_run fuzz_split)
  # fuzz_gis is there when GDAL is.
  targets=$(cmake --build --preset fuzz --target help 2>/dev/null || true)
  if grep -qw fuzz_gis <<<"$targets" || [ -x "$bin/fuzz_gis" ]; then
    harnesses+=(fuzz_gis)
  fi
  if grep -qw fuzz_grid <<<"$targets" || [ -x "$bin/fuzz_grid" ]; then
    harnesses+=(fuzz_grid)
  fi
  harnesses+=(fuzz_control fuzz_numtext)
fi
if [ "${ZEPHALOR_FUZZ_NO_BUILD:-0}" != 1 ]; then
  cmake --build --preset fuzz -j2 --target "${harnesses[@]}" "${build_gen[@]}"
fi

# --- seeds -------------------------------------------------------------------------------

# Seeds for the harnesses of a track file: track files followed by the harness's trailer
# byte.
seed_run() {
  local dir=$1 i=0 v p
  # trailer bytes: source name (bits 0-2), plot file state (3-4), CR LF (5), link (6)
  local trailers=(00 09 21 44 0b 15 1e 33 07 4d)
  local tmp
  tmp=$(mktemp -d)
  for v in 1.0 1.1 TNG-3.0 7.0; do
    for p in UTM LCC PS EM LAZA TTM; do
      local t=${trailers[$((i % ${#trailers[@]}))]}
      local types=$((1 + i % 3))
      "$gen" -o "$tmp/t.dat" --dataset-version "$v" --proj "$p" --sources $((2 + i % 4)) \
        --types "$types" --groups $((1 + i % 3)) --records $((i % 3)) \
        --comments $((i % 2)) --seed $((i + 1)) --step 3600
      { cat "$tmp/t.dat"; printf "\\x$t"; } >"$dir/v${v}_${p}.trk"
      i=$((i + 1))
    done
  done
  # A few more shapes: several types and sources (STACK010 exists), a selected source
  # every other group, runs across a year end, an empty snapshot section.
  "$gen" -o "$tmp/t.dat" --sources 12 --types 4 --groups 4 --records 1 --comments 2
  { cat "$tmp/t.dat"; printf '\x03'; } >"$dir/many_sources.trk"
  "$gen" -o "$tmp/t.dat" --dataset-version 1.1 --sources 3 --groups 4 --records 2 --select-every 2 \
    --source STACK002
  { cat "$tmp/t.dat"; printf '\x01'; } >"$dir/select_every.trk"
  "$gen" -o "$tmp/t.dat" --dataset-version TNG-3.0 --sources 1 --groups 3 --records 3 \
    --start 2020,366,23 --step 1800
  { cat "$tmp/t.dat"; printf '\x08'; } >"$dir/leap_year_end.trk"
  "$gen" -o "$tmp/t.dat" --sources 2 --groups 0
  { cat "$tmp/t.dat"; printf '\x04'; } >"$dir/no_groups.trk"
  rm -rf "$tmp"
}

# Seeds for fuzz_control: control files as the generator writes them, and hand-made ones.
seed_control() {
  local dir=$1 tmp
  tmp=$(mktemp -d)
  "$gen" -o "$tmp/t.dat" --groups 1 --control "$dir/generated.inp"
  "$gen" -o "$tmp/a b.dat" --groups 1 --control "$dir/generated_quoted.inp" \
    --plot "$tmp/x,y.plt" --source "st 2"
  rm -rf "$tmp"
  printf "'runs/2019/track.dat'      track file\n'plots/stack 2.plt'        plot file\nstack002                   source name\n" >"$dir/readme.inp"
  printf 'track.dat\r\nout.plt\r\nSTACK1\r\n' >"$dir/crlf.inp"
  printf 'track.dat\rout.plt\rSTACK1\r' >"$dir/cr.inp"
  printf '\n  \t\n"a ""b"" c"\n3*x.plt y\n,\n' >"$dir/quotes_repeat.inp"
  printf "'multi\nline'\n/\n2*,\n" >"$dir/continued.inp"
  printf 'A_NAME_LONGER_THAN_SIXTEEN\n\n\n12*\nruns/track.dat\n' >"$dir/long.inp"
}

# Seeds for fuzz_numtext: float bits (little-endian), then (width, decimals) byte pairs.
seed_numtext() {
  local dir=$1
  printf '\xcd\xcc\xcc\x3d'          >"$dir/tenth"          # 0.1
  printf '\xcc\xcc\xcc\x3d\x0c\x03'  >"$dir/below_tenth"    # 0.099999994
  printf '\x28\x6b\x6e\x4e'          >"$dir/1e9"            # 1.0e9
  printf '\x6b\x6e\x6e\x4e\x0c\x03'  >"$dir/999999936"
  printf '\x00\x00\x80\x3d\x0b\x03\x05\x03\x04\x02' >"$dir/sixteenth" # 0.0625
  printf '\xf0\xff\x79\x44\x0b\x03\x07\x03' >"$dir/999.9995"
  printf '\x02\x24\x74\x49\x0c\x03'  >"$dir/1000000.125"
  printf '\x01\x00\x00\x00\x27\x0a'  >"$dir/denormal_min"
  printf '\xff\xff\x7f\x7f\x27\x00'  >"$dir/max"
  printf '\x00\x00\x80\xff\x0c\x03\x02\x00' >"$dir/minus_inf"
  printf '\x00\x00\xc0\x7f\x02\x00'  >"$dir/nan"
  printf '\x00\x00\x00\x80\x00\x00\x01\x00' >"$dir/minus_zero"
  printf '\x6f\x12\x83\xba\x0c\x03'  >"$dir/minus_0.001"
}

mkdir -p "$out/corpus" "$out/logs" "$out/artifacts"
for h in "${harnesses[@]}"; do
  mkdir -p "$out/corpus/$h" "$out/artifacts/$h"
  if [ "${ZEPHALOR_FUZZ_NO_BUILD:-0}" != 1 ]; then
    case $h in
      fuzz_run | fuzz_split | fuzz_gis | fuzz_grid) seed_run "$out/corpus/$h" ;;
      fuzz_control) seed_control "$out/corpus/$h" ;;
      fuzz_numtext) seed_numtext "$out/corpus/$h" ;;
      *) echo "run_fuzzers.sh: unknown harness $h" >&2; exit 2 ;;
    esac
  fi
done

# --- fuzzing -----------------------------------------------------------------------------

# The allocator's quarantine is kept small so that the resident size stays well below
# the limit; every allocation of the program is bounded, never sized from the file.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64:malloc_context_size=20}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
for h in "${harnesses[@]}"; do
  # No single allocation may pass 64 MB: the program's largest buffer is 1 MiB, so a
  # larger one would be sized from the input.
  opts=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=64
        -print_final_stats=1
        -artifact_prefix="$out/artifacts/$h/")
  case $h in
    fuzz_run | fuzz_split) opts+=(-max_len=8192 -dict="$root/fuzz/track.dict") ;;
    # GDAL and SQLite take the resident size up by about 1.5 KB a run under ASan (0.5 KB
    # without, with a heap that stays under 7 MB): room for a long run.
    fuzz_gis | fuzz_grid) opts+=(-max_len=8192 -dict="$root/fuzz/track.dict" -rss_limit_mb=1536) ;;
    fuzz_control) opts+=(-max_len=1024 -dict="$root/fuzz/control.dict") ;;
    fuzz_numtext) opts+=(-max_len=36) ;;
  esac
  log=$out/logs/$h.log
  echo "== $h: ${seconds}s, log $log"
  rc=0
  dirs=("$out/corpus/$h")
  # The committed corpus and findings are read, never written: new units go to build/.
  for d in corpus regressions; do
    if [ -d "$root/fuzz/$d/$h" ]; then dirs+=("$root/fuzz/$d/$h"); fi
  done
  "$bin/$h" "${opts[@]}" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^stat::number_of_executed_units|^stat::peak_rss_mb' "$log" || true
  echo "   corpus: $(find "$out/corpus/$h" -type f | wc -l) files"
  found=$(find "$out/artifacts/$h" -type f | wc -l)
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    echo "!! $h: exit status $rc, $found finding(s) in $out/artifacts/$h" >&2
    grep -E 'ERROR|mismatch|differs|fuzz_[a-z]*:|runtime error|SUMMARY' "$log" | head -20 >&2 || true
    status=1
  fi
done
exit $status
