#!/usr/bin/python3
"""zephalor-gis's output read back with Python's osgeo.ogr.

    read_back.py ZEPHALOR_GIS ZEPHALOR TRACKFILE

Exports TRACKFILE (the bundled example) to GeoPackage and GeoJSON and checks, with
osgeo.ogr: both layers and their fields; per source, as many points as zephalor writes
data lines, with the same values and the times in UTC; the lines per puff; WGS 84
positions. Then, with the track file of awkward source names that $ZEPHALOR_NAMES_TRACK
writes, KML and KMZ: well-formed XML, every time in UTC, the folders named by the
sources, each balloon showing its source's name as written (rendered as HTML, no markup
but the table), the names read back through GDAL. Exits with 77 (skipped) when osgeo is
not installed.
"""
import datetime
import html.parser
import os
import subprocess
import sys
import tempfile
import xml.dom.minidom
import zipfile

try:
    from osgeo import ogr, osr
except ImportError:
    print("osgeo (python3-gdal) is not installed: skipped")
    sys.exit(77)

gis, zephalor, track = sys.argv[1:4]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


# Line 6's width by projection (16 bytes a text; UTM: zone and hemisphere), and whether a
# false-origin line follows.
PROJECTIONS = {b"UTM     ": (8, False), b"LCC     ": (64, True), b"PS      ": (48, False),
               b"EM      ": (32, False), b"LAZA    ": (32, True), b"TTM     ": (32, True)}


def data_offset(plot):
    """The offset past the header's own last line (16th with a false origin, else 15th):
    the lines holding texts of the track or control file have fixed widths, so a line end
    inside such a text is not taken for the line's end."""
    at = 0

    def line(width=0):
        nonlocal at
        end = plot.index(b"\r\n", at) if width == 0 else at + width
        if plot[end:end + 2] != b"\r\n":
            raise ValueError("not a plot-file header")
        at = end + 2

    line(), line(), line(132), line(132)
    width, false_origin = PROJECTIONS[plot[at:at + 8]]
    line(8), line(width)
    if false_origin:
        line()
    line(20), line(4), line(8), line(28)
    for _ in range(5):
        line()
    return at


def plot_lines(path):
    with open(path, "rb") as f:
        plot = f.read()
    lines = plot[data_offset(plot):].decode("latin-1").splitlines()
    return [line.split() for line in lines if len(line.split()) == 15]


def utc(dathr, sec, zone="+00"):
    d = datetime.datetime.strptime(dathr, "%Y%m%d%H") + datetime.timedelta(seconds=int(sec), hours=5)
    return d.strftime("%Y/%m/%d %H:%M:%S") + zone


with tempfile.TemporaryDirectory() as tmp:
    os.symlink(os.path.abspath(track), os.path.join(tmp, "track.dat"))
    for fmt, names in (("out.gpkg", ["out.gpkg"]), ("out.geojson", ["out_points.geojson", "out_tracks.geojson"])):
        r = subprocess.run([gis, "track.dat", fmt], cwd=tmp, capture_output=True, text=True)
        check(r.returncode == 0, f"{fmt}: exit status {r.returncode}: {r.stderr}")
        layers = {}
        for n in names:
            ds = ogr.Open(os.path.join(tmp, n))
            check(ds is not None, f"{n} opens")
            for i in range(ds.GetLayerCount()):
                lyr = ds.GetLayer(i)
                if lyr.GetGeomType() == ogr.wkbNone:
                    continue  # a GeoPackage's QGIS styles
                feats = [f for f in lyr]
                layers["points" if lyr.GetGeomType() == ogr.wkbPoint else "tracks"] = (lyr, feats, ds)
        points = layers["points"][1]
        tracks = layers["tracks"][1]
        defn = layers["points"][0].GetLayerDefn()
        fields = [defn.GetFieldDefn(i).GetName() for i in range(defn.GetFieldCount())]
        check(fields == ["source", "type", "number", "puff", "time", "ss_dathr", "ss_sec", "x", "y",
                         "sigma_y", "sigma_z", "age_s", "z", "zi", "code", "period_begin",
                         "period_end"], f"{fmt}: point fields {fields}")
        srs = layers["points"][0].GetSpatialRef()
        wgs84 = osr.SpatialReference()
        wgs84.ImportFromEPSG(4326)
        check(srs is not None and srs.IsSame(wgs84, ["IGNORE_DATA_AXIS_TO_SRS_AXIS_MAPPING=YES"]),
              f"{fmt}: points on WGS 84")

        for name in ("STACK001", "STACK002", "STACK005"):
            with open(os.path.join(tmp, "zephalor.inp"), "w") as f:
                f.write(f"'track.dat'\n'out.plt'\n'{name}'\n")
            subprocess.run([zephalor], cwd=tmp, check=True)
            rows = plot_lines(os.path.join(tmp, "out.plt"))
            mine = [p for p in points if p.GetField("source") == name]
            check(len(mine) == len(rows) > 0, f"{fmt} {name}: {len(mine)} points, {len(rows)} lines")
            for p, v in zip(mine, rows):
                got = (str(p.GetField("ss_dathr")), str(p.GetField("ss_sec")), p.GetField("code"),
                       p.GetField("puff"), p.GetFieldAsString("time"), p.GetFieldAsString("period_end"))
                # A GeoPackage holds the UTC times without their zone (the form QGIS's
                # temporal filter compares exactly).
                zone = "" if fmt.endswith(".gpkg") else "+00"
                want = (v[0], v[1], int(v[9]), int(v[14]), utc(v[0], v[1], zone),
                        utc(v[12], v[13], zone))
                check(got == want, f"{fmt} {name}: {got} != {want}")
                check(abs(p.GetField("x") - float(v[2])) <= 1e-6 * max(1.0, abs(float(v[2]))),
                      f"{fmt} {name}: x {p.GetField('x')} != {v[2]}")
                g = p.GetGeometryRef()
                check(g is not None and -180 <= g.GetX() <= 180 and -90 <= g.GetY() <= 90,
                      f"{fmt} {name}: a WGS 84 position")
        keys = {(p.GetField("source"), p.GetField("puff")) for p in points}
        check(len(tracks) == len(keys), f"{fmt}: {len(tracks)} lines for {len(keys)} puffs")
        for t in tracks:
            n = sum(1 for p in points if (p.GetField("source"), p.GetField("puff")) ==
                    (t.GetField("source"), t.GetField("puff")))
            check(t.GetField("records") == n == t.GetGeometryRef().GetPointCount(),
                  f"{fmt}: line of {t.GetField('source')} puff {t.GetField('puff')}")
        layers.clear()


class Balloon(html.parser.HTMLParser):
    """The text of a balloon's table cells, as a browser shows them."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cells, self.markup, self._cell = [], [], None

    def handle_starttag(self, tag, attrs):
        if tag == "td":
            self._cell = ""
        elif tag not in ("table", "tr"):
            self.markup.append(tag)

    def handle_endtag(self, tag):
        if tag == "td":
            self.cells.append(self._cell)
            self._cell = None

    def handle_data(self, data):
        if self._cell is not None:
            self._cell += data


def kml_text(name):
    """A name as KML holds it: control characters as U+FFFD, ']]>' with a zero-width space."""
    s = "".join("\ufffd" if ord(c) < 32 and c not in "\t\n\r" else c for c in name)
    return s.replace("]]>", "]]\u200b>")


# Source names as data: KML and KMZ of a file of awkward names, read as XML, as the HTML a
# balloon renders, and through GDAL.
names_tool = os.environ.get("ZEPHALOR_NAMES_TRACK")
names = ["<B>X</B>", "A&B \"Q\" ']]>", "CAF\u00e9", "CTL\x01Z", "<B>X</B>"]
if names_tool:
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([names_tool, os.path.join(tmp, "names.dat")], check=True)
        for out in ("names.kml", "names.kmz"):
            r = subprocess.run([gis, "names.dat", out], cwd=tmp, capture_output=True, text=True)
            check(r.returncode == 0, f"{out}: exit status {r.returncode}: {r.stderr}")
            path = os.path.join(tmp, out)
            if out.endswith(".kmz"):
                with zipfile.ZipFile(path) as z:
                    docs = {n: z.read(n) for n in z.namelist() if n.endswith(".kml")}
            else:
                with open(path, "rb") as f:
                    docs = {out: f.read()}
            folders, sources, whens = [], [], []
            for n, text in docs.items():
                try:
                    root = xml.dom.minidom.parseString(text)
                except Exception as e:  # noqa: BLE001 - any parse failure is the finding
                    check(False, f"{out} {n}: not well-formed XML: {e}")
                    continue
                for el in root.getElementsByTagName("Folder") + [
                        d for d in root.getElementsByTagName("Document") if d.getAttribute("id") != "root_doc"]:
                    nm = [c for c in el.childNodes if c.nodeType == c.ELEMENT_NODE and c.tagName == "name"]
                    if nm:
                        folders.append("".join(t.data for t in nm[0].childNodes))
                for pm in root.getElementsByTagName("Placemark"):
                    d = pm.getElementsByTagName("description")[0]
                    b = Balloon()
                    b.feed("".join(t.data for t in d.childNodes))
                    check(b.markup == [], f"{out}: markup {b.markup} in a balloon")
                    sources.append(b.cells[1])
                for tag in ("when", "begin", "end"):
                    whens += ["".join(t.data for t in w.childNodes) for w in root.getElementsByTagName(tag)]
            want = [kml_text(s) for s in names]
            check(sorted(set(sources)) == sorted(set(want)), f"{out}: balloon sources {sorted(set(sources))}")
            check(all(w.endswith("Z") for w in whens) and whens, f"{out}: times not in UTC: {whens[:3]}")
            # The folders: named by the source; the name given twice gets its type and number.
            check(sorted(folders) == sorted(want[:4] + [want[4] + " (type 2, number 1)"]),
                  f"{out}: folders {folders}")
            ds = ogr.Open(path)
            check(ds is not None and ds.GetLayerCount() == 5, f"{out}: 5 folders through GDAL")
            got = set()
            for i in range(ds.GetLayerCount() if ds else 0):
                for f in ds.GetLayer(i):
                    got.add(f.GetField("source"))
            check(got == set(want), f"{out}: GDAL reads the sources {got}")

print("read_back: OK" if not failures else f"read_back: {len(failures)} failures")
sys.exit(1 if failures else 0)
