#!/usr/bin/env bash
# Checks installation and packaging of a configured build tree:
#   tools/scripts/check_install.sh BUILD_DIR
# Builds the tree, installs it into a temporary prefix, checks that every program whose
# target exists and the manual page are installed, runs the installed zephalor on the
# installed example, then packs the tree with `cpack -G TGZ` and checks the archive.
# A build tree for this: cmake -S . -B build/ship -G Ninja -DCMAKE_BUILD_TYPE=Release \
#   -DZEPHALOR_BENCH=OFF -DZEPHALOR_TESTS=OFF
set -euo pipefail

die() { echo "check_install: $*" >&2; exit 1; }

[ $# -eq 1 ] || die "usage: tools/scripts/check_install.sh BUILD_DIR"
[ -f "$1/CMakeCache.txt" ] || die "$1 is not a configured build tree"
build=$(cd "$1" && pwd)

cmake --build "$build" --parallel "${JOBS:-2}" > "$build/check-install-build.log" ||
  { tail -40 "$build/check-install-build.log" >&2; die "the build failed"; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zephalor-install.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" ||
  { cat "$tmp/install.log" >&2; die "cmake --install failed"; }

# The programs: zephalor always, the tools when the build tree defines their targets.
targets=$(cmake --build "$build" --target help 2>/dev/null || true)
programs=(zephalor)
for t in zephalor-inspect zephalor-trackgen zephalor-split zephalor-gis zephalor-grid; do
  if grep -Eq "(^|[ .])$t(:| |$)" <<< "$targets"; then programs+=("$t"); fi
done
for p in "${programs[@]}"; do
  [ -x "$prefix/bin/$p" ] || die "$prefix/bin/$p is not installed"
done
man=$prefix/share/man/man1/zephalor.1
[ -s "$man" ] || die "the manual page $man is not installed"
grep -q '^\.TH "ZEPHALOR" "1"' "$man" || die "$man is not the zephalor(1) manual page"
doc=$prefix/share/doc/zephalor
for f in README.md examples/track.dat examples/zephalor.inp; do
  [ -s "$doc/$f" ] || die "$doc/$f is not installed"
done

# The installed program runs the installed example like the build tree's does.
run=$tmp/run
mkdir "$run"
cp "$doc/examples/track.dat" "$doc/examples/zephalor.inp" "$run/"
status=0
(cd "$run" && "$prefix/bin/zephalor") > "$tmp/run.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/run.out" >&2; die "installed zephalor exited with $status"; }
[ ! -s "$tmp/run.out" ] || { cat "$tmp/run.out" >&2; die "installed zephalor wrote to the console"; }
[ -s "$run/stack002.plt" ] || die "installed zephalor wrote no plot file"
[ -f "$run/ZEPHALOR.LST" ] && [ ! -s "$run/ZEPHALOR.LST" ] || die "the list file is not empty"
# The installed zephalor-split writes the same plot file of that source, and one for every
# other source.
if [[ " ${programs[*]} " == *" zephalor-split "* ]]; then
  status=0
  (cd "$run" && "$prefix/bin/zephalor-split" track.dat split) > "$tmp/split.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$tmp/split.out" >&2; die "installed zephalor-split exited with $status"; }
  cmp -s "$run/stack002.plt" "$run/split/STACK002.plt" || die "zephalor-split's STACK002.plt is not zephalor's"
  rows=$(tr -d '\r' < "$run/split/sources.csv" | tail -n +2)
  [ -n "$rows" ] && ! grep -qv ',0$' <<< "$rows" || die "zephalor-split's source table is empty or not all complete"
fi
# Without a control file: status 8.
status=0
(cd "$tmp" && "$prefix/bin/zephalor") > /dev/null 2>&1 || status=$?
[ "$status" -eq 8 ] || die "installed zephalor without a control file exited with $status, not 8"

# The Python package, when the build tree makes it: importable from the installed files
# alone, reading the installed example as zephalor does.
python_pkg=""
if grep -Eq "(^|[ .])zephalor_python(:| |$)" <<< "$targets"; then
  python_pkg=$(cd "$prefix" && ls -d lib/python3*/*-packages/zephalor 2>/dev/null | head -1)
  [ -n "$python_pkg" ] || die "the Python package is not installed under $prefix/lib/python3*/"
  (cd "$tmp" && PYTHONPATH="$prefix/$(dirname "$python_pkg")" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c '
import sys, zephalor
assert zephalor.__file__.startswith(sys.argv[1]), zephalor.__file__
tf = zephalor.open(sys.argv[2])
lines = open(sys.argv[3], "rb").read().count(b"\n") - 16
assert len(tf.tracks("stack002")) == lines, (len(tf.tracks("stack002")), lines)
' "$prefix" "$doc/examples/track.dat" "$run/stack002.plt") > "$tmp/python.out" 2>&1 ||
    { cat "$tmp/python.out" >&2; die "the installed Python package does not read the example"; }
fi

# The installed zephalor-gis, when built, writes the example's tracks as a GeoPackage.
if [ -x "$prefix/bin/zephalor-gis" ]; then
  status=0
  (cd "$run" && "$prefix/bin/zephalor-gis" track.dat tracks.gpkg) > "$tmp/gis.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$tmp/gis.out" >&2; die "installed zephalor-gis exited with $status"; }
  [ -s "$run/tracks.gpkg" ] || die "installed zephalor-gis wrote no tracks.gpkg"
  grep -q '^\.TH "ZEPHALOR-GIS" "1"' "$prefix/share/man/man1/zephalor-gis.1" ||
    die "the manual page zephalor-gis(1) is not installed"
  "$prefix/bin/zephalor-gis" --version | grep -q '^zephalor-gis (ZEPHALOR) ' ||
    die "installed zephalor-gis --version is wrong"
fi
# The installed zephalor-grid, when built, writes the example's count grid as a GeoTIFF.
if [ -x "$prefix/bin/zephalor-grid" ]; then
  status=0
  (cd "$run" && "$prefix/bin/zephalor-grid" track.dat count.tif) > "$tmp/grid.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$tmp/grid.out" >&2; die "installed zephalor-grid exited with $status"; }
  [ -s "$run/count.tif" ] || die "installed zephalor-grid wrote no count.tif"
  grep -q '^\.TH "ZEPHALOR-GRID" "1"' "$prefix/share/man/man1/zephalor-grid.1" ||
    die "the manual page zephalor-grid(1) is not installed"
  "$prefix/bin/zephalor-grid" --version | grep -q '^zephalor-grid (ZEPHALOR) ' ||
    die "installed zephalor-grid --version is wrong"
fi

echo "check_install: installed into a temporary prefix:"
(cd "$prefix" && find . -type f | sed 's|^\./|  |' | sort)

# The package.
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$name" ] || die "no CPACK_PACKAGE_FILE_NAME in $build/CPackConfig.cmake"
archive=$build/$name.tar.gz
rm -f "$archive"
(cd "$build" && cpack -G TGZ) > "$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; die "cpack failed"; }
[ -s "$archive" ] || die "cpack wrote no $archive"
listing=$(tar -tzf "$archive") || die "$archive is not a readable .tar.gz"
for p in "${programs[@]}"; do
  grep -qx "$name/bin/$p" <<< "$listing" || die "$archive lacks bin/$p"
done
grep -qx "$name/share/man/man1/zephalor.1" <<< "$listing" || die "$archive lacks the manual page"
if [ -n "$python_pkg" ]; then
  grep -q "^$name/$python_pkg/_core" <<< "$listing" || die "$archive lacks the Python package"
fi
echo "check_install: $archive:"
grep -v '/$' <<< "$listing" | sed 's/^/  /'
echo "check_install: OK (${programs[*]}, zephalor(1)${python_pkg:+, the Python package})"
