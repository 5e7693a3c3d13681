#!/usr/bin/env bash
# Checks the Windows package of a built cross build tree (preset mingw):
#   tools/scripts/check_windows_package.sh build/mingw
# Packs the tree with `cpack -G ZIP` and checks the archive: every program built and the
# documents are in it, no program needs a DLL beyond Windows' own, and the packed
# zephalor.exe and zephalor-inspect.exe, run under Wine on the packed example, write the
# same bytes as on Linux (the golden files of the test suite).
set -euo pipefail
cd "$(dirname "$0")/../.."

die() { echo "check_windows_package: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: tools/scripts/check_windows_package.sh BUILD_DIR"
[ -f "$1/CPackConfig.cmake" ] || die "$1 is not a configured build tree"
build=$(cd "$1" && pwd)
[ -x "$build/bin/zephalor.exe" ] || die "$build holds no bin/zephalor.exe: build it first"
command -v wine >/dev/null || die "wine is not installed"

name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$name" ] || die "no CPACK_PACKAGE_FILE_NAME in $build/CPackConfig.cmake"
archive=$build/$name.zip
rm -f "$archive"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zephalor-winpkg.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
(cd "$build" && cpack -G ZIP) > "$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; die "cpack failed"; }
[ -s "$archive" ] || die "cpack wrote no $archive"
(cd "$tmp" && cmake -E tar xf "$archive") || die "$archive is not a readable zip file"
root=$tmp/$name

# Every program of the build tree, beside the documents and the example.
programs=()
for exe in "$build"/bin/*.exe; do programs+=("$(basename "$exe")"); done
for f in "${programs[@]}" README.md zephalor.1.html examples/track.dat examples/zephalor.inp; do
  [ -s "$root/$f" ] || die "$archive lacks $f"
done

# Nothing beyond the DLLs every Windows has.
for exe in "${programs[@]}"; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$root/$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
  for dll in $dlls; do
    case "${dll,,}" in
      kernel32.dll|msvcrt.dll|shell32.dll|advapi32.dll|user32.dll|ntdll.dll|ucrtbase.dll|api-ms-win-*) ;;
      *) die "$exe needs $dll, which Windows does not have" ;;
    esac
  done
  echo "check_windows_package: $exe needs" $dlls
done

# The packed programs on the packed example, under Wine.
export WINEDEBUG=-all
[ -d "$build/wineprefix" ] && export WINEPREFIX=$build/wineprefix
run=$tmp/run
mkdir "$run"
cp "$root/examples/track.dat" "$root/examples/zephalor.inp" "$run/"
status=0
(cd "$run" && wine "$root/zephalor.exe") > "$tmp/out" 2> "$tmp/err" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/err" >&2; die "zephalor.exe exited with $status"; }
[ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] || { cat "$tmp/out" "$tmp/err" >&2; die "zephalor.exe wrote to the console"; }
cmp "$run/stack002.plt" tests/golden/example/expected/stack002.plt ||
  die "the plot file of zephalor.exe differs from the Linux one"
[ -f "$run/ZEPHALOR.LST" ] && [ ! -s "$run/ZEPHALOR.LST" ] || die "the list file of zephalor.exe is not empty"
(cd "$run" && wine "$root/zephalor-inspect.exe" track.dat) > "$tmp/inspect.txt" ||
  die "zephalor-inspect.exe failed"
cmp "$tmp/inspect.txt" tests/tools/inspect/data/inspect_example.txt ||
  die "the report of zephalor-inspect.exe differs from the Linux one"

echo "check_windows_package: $archive:"
(cd "$tmp" && find "$name" -type f | sort | sed 's/^/  /')
echo "check_windows_package: OK (${programs[*]})"
