#!/usr/bin/env bash
# Renders the puff tracks of the bundled example with tools/scripts/plot_tracks.py and checks the
# pictures: tools/scripts/check_plot_tracks.sh [BUILD_DIR]   (default build/release)
#
# BUILD_DIR must be a configured build tree; the example is run there first (target
# run-example) if its plot file is missing. The picture goes to BUILD_DIR/tracks.png
# (and BUILD_DIR/tracks.svg). Needs pandas and matplotlib for the Python interpreter
# $PYTHON (default /usr/bin/python3; Debian: python3-pandas python3-matplotlib).
#
# When the tree has zephalor-gis, the map view too: the example's tracks of every source
# written as BUILD_DIR/example/tracks.gpkg, drawn over GSHHG coastlines and borders into
# BUILD_DIR/tracks_map.png (and .svg). Needs python3-gdal, gmt and gmt-gshhg-low.
#
# Both pictures are checked against their data with check_plot_frame.py: every position
# inside the frame as drawn, the caption's counts those of the data. That the check catches
# a frame that leaves points out is shown on the map drawn by the frame rule of earlier
# versions (which cut 2 of the example's 48 puffs), and a caption that is not the data's on
# the map of one source checked against the dataset of all.
set -euo pipefail

src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build/release}
python=${PYTHON:-/usr/bin/python3}

die() { echo "check_plot_tracks: $*" >&2; exit 1; }

[ -f "$build/CMakeCache.txt" ] || die "$build is not a configured build tree"
build=$(cd "$build" && pwd)
plt=$build/example/stack002.plt
if [ ! -s "$plt" ]; then
  echo "check_plot_tracks: running the example in $build"
  cmake --build "$build" --target run-example --parallel "${JOBS:-2}" > "$build/run-example.log" ||
    { cat "$build/run-example.log" >&2; die "the example failed"; }
fi
[ -s "$plt" ] || die "no plot file $plt"

png=$build/tracks.png
svg=$build/tracks.svg
rm -f "$png" "$svg"
frame=$src/tools/scripts/check_plot_frame.py
"$python" "$src/tools/scripts/plot_tracks.py" "$plt" -o "$png" --frame-report "$build/tracks.json" ||
  die "plot_tracks.py failed (PNG)"
"$python" "$frame" "$build/tracks.json" --plot "$plt" || die "$png does not show its data"
"$python" "$src/tools/scripts/plot_tracks.py" "$plt" -o "$svg" || die "plot_tracks.py failed (SVG)"

# PNG: the 8-byte signature, an IHDR chunk of the default 800x600 pixels, more than a
# blank canvas's worth of bytes.
[ -f "$png" ] || die "$png was not written"
sig=$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')
[ "$sig" = 89504e470d0a1a0a ] || die "$png is not a PNG file (signature $sig)"
ihdr=$(head -c 24 "$png" | tail -c 12 | od -An -tx1 | tr -d ' \n')
[ "${ihdr:0:8}" = 49484452 ] || die "$png has no IHDR chunk first"
width=$((16#${ihdr:8:8}))
height=$((16#${ihdr:16:8}))
[ "$width" -eq 800 ] && [ "$height" -eq 600 ] || die "$png is ${width}x${height}, not 800x600"
size=$(wc -c < "$png")
[ "$size" -gt 20000 ] || die "$png holds only $size bytes"

# SVG: an svg document whose title names the source and whose legend names every puff
# (the example has fewer than the 12 puffs up to which a legend is drawn).
[ -s "$svg" ] || die "$svg was not written"
grep -q '<svg' "$svg" || die "$svg is not an SVG document"
grep -q '<!-- Puff tracks of STACK002 (type 1, number 2) -->' "$svg" ||
  die "$svg has no title naming STACK002"
puffs=$(tr -d '\r' < "$plt" | awk 'f && NF == 15 { print $15 } /^SS_DATHR/ { f = 1 }' | sort -un)
npuffs=$(echo "$puffs" | grep -c . || true)
[ "$npuffs" -gt 0 ] || die "$plt has no data lines"
for p in $puffs; do
  grep -q "<!-- puff $p -->" "$svg" || die "$svg does not show puff $p"
done
grep -q 'snapshots 2020-01-01 02:16:52 to 2020-01-01 13:00:00 UTC' "$svg" ||
  die "$svg does not give the snapshots' period in UTC"

echo "check_plot_tracks: OK: $png (${width}x${height}, $size bytes), $svg; $npuffs puffs"

# The map view, from zephalor-gis's GeoPackage of the example.
gis=$build/bin/zephalor-gis
if [ ! -x "$gis" ]; then
  echo "check_plot_tracks: no $gis (GDAL not found): map view not checked"
  exit 0
fi
command -v gmt > /dev/null || die "gmt is not installed (Debian: gmt gmt-gshhg-low)"
gpkg=$build/example/tracks.gpkg
"$gis" "$src/examples/track.dat" "$gpkg" --overwrite || die "zephalor-gis failed"
map_png=$build/tracks_map.png
map_svg=$build/tracks_map.svg
rm -f "$map_png" "$map_svg"
"$python" "$src/tools/scripts/plot_tracks.py" --map "$gpkg" -o "$map_png" --frame-report "$build/tracks_map.json" ||
  die "plot_tracks.py --map failed (PNG)"
"$python" "$frame" "$build/tracks_map.json" --gis "$gpkg" || die "$map_png does not show its data"
# The cases the check must catch: the frame rule of earlier versions, and a caption that is
# not the data's.
"$python" "$src/tools/scripts/plot_tracks.py" --map "$gpkg" -o "$build/tracks_map_cut.png" \
  --frame-rule datalim --frame-report "$build/tracks_map_cut.json" > /dev/null || die "plot_tracks.py --map failed"
if "$python" "$frame" "$build/tracks_map_cut.json" --gis "$gpkg" 2> "$build/tracks_map_cut.log"; then
  die "check_plot_frame.py passed a map that leaves points out"
fi
grep -q '^check_plot_frame: 16 of 384 points (2 puffs) lie outside the frame' "$build/tracks_map_cut.log" ||
  { cat "$build/tracks_map_cut.log" >&2; die "check_plot_frame.py did not name the 2 puffs left out"; }
"$python" "$src/tools/scripts/plot_tracks.py" --map "$gpkg" --source STACK001 --no-coast \
  -o "$build/tracks_map_one.png" --frame-report "$build/tracks_map_one.json" > /dev/null || die "plot_tracks.py --map failed"
if "$python" "$frame" "$build/tracks_map_one.json" --gis "$gpkg" 2> "$build/tracks_map_one.log"; then
  die "check_plot_frame.py passed a caption of 8 puffs for a dataset of 48"
fi
grep -q 'the caption says 8 puffs, 64 track records, the data hold 48 puffs, 384 track records' \
  "$build/tracks_map_one.log" || { cat "$build/tracks_map_one.log" >&2; die "check_plot_frame.py missed the caption"; }
"$python" "$src/tools/scripts/plot_tracks.py" --map "$gpkg" -o "$map_svg" || die "plot_tracks.py --map failed (SVG)"
[ -f "$map_png" ] || die "$map_png was not written"
sig=$(head -c 8 "$map_png" | od -An -tx1 | tr -d ' \n')
[ "$sig" = 89504e470d0a1a0a ] || die "$map_png is not a PNG file (signature $sig)"
ihdr=$(head -c 24 "$map_png" | tail -c 12 | od -An -tx1 | tr -d ' \n')
width=$((16#${ihdr:8:8}))
height=$((16#${ihdr:16:8}))
[ "$width" -eq 800 ] && [ "$height" -eq 600 ] || die "$map_png is ${width}x${height}, not 800x600"
size=$(wc -c < "$map_png")
[ "$size" -gt 20000 ] || die "$map_png holds only $size bytes"
# SVG: the title, a legend entry per source, the coastline note, and the lines of the GSHHG
# data (many more paths than the same map without them).
grep -q '<!-- Puff tracks of 6 sources on WGS 84 -->' "$map_svg" || die "$map_svg has no title"
for s in STACK001 STACK002 STACK003 STACK004 STACK005 STACK006; do
  grep -q "<!-- $s -->" "$map_svg" || die "$map_svg does not show $s"
done
grep -q 'coastlines and borders: GSHHG' "$map_svg" || die "$map_svg has no coastline note"
grep -q 'snapshots 2020-01-01 02:01:52 to 2020-01-01 14:00:00 UTC' "$map_svg" ||
  die "$map_svg does not give the snapshots' period in UTC"
grep -q '500 km (at 39' "$map_svg" || die "$map_svg has no scale bar"
bare_svg=$build/tracks_map_bare.svg
"$python" "$src/tools/scripts/plot_tracks.py" --map "$gpkg" --no-coast -o "$bare_svg" > /dev/null ||
  die "plot_tracks.py --map --no-coast failed"
paths=$(grep -c '<path ' "$map_svg" || true)
bare=$(grep -c '<path ' "$bare_svg" || true)
[ "$paths" -gt $((bare + 50)) ] || die "$map_svg draws $paths paths, $bare without coastlines: none drawn?"
echo "check_plot_tracks: OK: $map_png (${width}x${height}, $size bytes), $map_svg; $paths paths"
