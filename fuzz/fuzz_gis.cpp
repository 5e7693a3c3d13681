// Fuzz harness: zephalor-gis, in process, on one track file, against zephalor.
//
// Input: the track file's bytes, then one trailer byte that sets up the run (an empty
// input is an empty track file with trailer 0):
//   bits 0-1  the source: --source STACK001, --source stack002, --source STACK010, or
//             every source (no --source);
//   bit  2    --native: the model's x and y as the geometry, nothing for PROJ to transform;
//   bit  3    --crs EPSG:3857 instead of a Lambert conformal conic system in km;
//   bit  4    the web page OUTPUT.html instead of a GeoPackage (never --native);
//   bit  5    without bit 4: OUTPUT.nc, the CF trajectories, instead of a GeoPackage (when
//             zephalor-gis writes netCDF);
//   bit  6    without bits 4 and 5: KML for Google Earth instead of a GeoPackage, KMZ with
//             bit 7.
// Every run is given its CRS and --local-time, so that only the track file can end it.
//
// Each run writes a GeoPackage or a page in a private temporary directory (under /dev/shm
// when there is one). It must return with one of the program's statuses and leave nothing in
// the directory but the track file and, after status 0 only, OUTPUT. With one source,
// zephalor runs on the same file selecting it: zephalor's status is the program's (but for
// a page's own halt on snapshot times more than 68 years apart), and after status 0 the
// layer track_points of a GeoPackage (the obs dimension of OUTPUT.nc, whose rowSize sums
// to it; the record placemarks of KML or KMZ, in every folder) has a feature for every data
// line of zephalor's plot file. A broken rule prints what went wrong and aborts.
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>

#include <gdal.h>
#include <ogr_api.h>
#ifdef ZEPHALOR_GIS_NETCDF
#include <netcdf.h>
#include <vector>
#endif

#include "fuzz_files.h"
#include "tests/support/plot_header.h"
#include "textio/halt.h"
#include "tools/gis/gis.h"
#include "zephalor_for.h"

namespace {

using namespace fuzz;

constexpr const char* kSources[3] = {"STACK001", "stack002", "STACK010"};
constexpr const char* kLcc = "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=40 +lon_0=-97 +units=km";

struct Workspace {
    std::string dir = make_temp_dir("zephalor-fuzz-gis");
    std::string output = dir + "/out.gpkg";
    std::string page = dir + "/out.html";
    std::string kml = dir + "/out.kml";
    std::string kmz = dir + "/out.kmz";
    std::string nc_output = dir + "/out.nc";
    ZephalorFiles z{dir};

    ~Workspace() {
        remove_path(z.trk);
        remove_path(output);
        remove_path(page);
        remove_path(kml);
        remove_path(kmz);
        remove_path(nc_output);
        ::rmdir(dir.c_str());
    }
};

Workspace& workspace() {
    static Workspace ws; // destroyed at exit: the directory goes away with the process
    return ws;
}

// The data lines of a plot file: the lines after the header's own last line.
long data_lines(const std::string& plot) {
    return zephalor::test::plot_data_lines(plot);
}

long point_count(const std::string& path) {
    GDALDatasetH ds =
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (ds == nullptr) die("OUTPUT after status 0 does not open");
    OGRLayerH points = GDALDatasetGetLayerByName(ds, "track_points");
    if (points == nullptr) die("OUTPUT after status 0 has no layer track_points");
    const long n = static_cast<long>(OGR_L_GetFeatureCount(points, TRUE));
    GDALClose(ds);
    return n;
}

// The record placemarks of a KML or KMZ file: the features with an ss_dathr in every layer
// (a folder per source, which also holds each puff's line; a record without a position is
// a placemark without a geometry).
long record_placemarks(const std::string& path) {
    GDALDatasetH ds =
        GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (ds == nullptr) die("OUTPUT after status 0 does not open");
    long n = 0;
    for (int l = 0; l < GDALDatasetGetLayerCount(ds); ++l) {
        OGRLayerH layer = GDALDatasetGetLayer(ds, l);
        OGR_L_ResetReading(layer);
        const int field = OGR_FD_GetFieldIndex(OGR_L_GetLayerDefn(layer), "ss_dathr");
        while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
            n += field >= 0 && OGR_F_IsFieldSetAndNotNull(f, field);
            OGR_F_Destroy(f);
        }
    }
    GDALClose(ds);
    return n;
}

#ifdef ZEPHALOR_GIS_NETCDF
// The observations of OUTPUT.nc, checked against the sum of its rowSize.
long observation_count(const std::string& path) {
    int nc = -1, dim = -1, var = -1;
    std::size_t obs = 0, trajectories = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &nc) != NC_NOERR)
        die("OUTPUT.nc after status 0 does not open");
    if (nc_inq_dimid(nc, "obs", &dim) != NC_NOERR || nc_inq_dimlen(nc, dim, &obs) != NC_NOERR ||
        nc_inq_dimid(nc, "trajectory", &dim) != NC_NOERR ||
        nc_inq_dimlen(nc, dim, &trajectories) != NC_NOERR ||
        nc_inq_varid(nc, "rowSize", &var) != NC_NOERR)
        die("OUTPUT.nc has no obs or trajectory dimension or no rowSize");
    std::vector<long long> rows(trajectories);
    if (trajectories > 0 && nc_get_var_longlong(nc, var, rows.data()) != NC_NOERR)
        die("rowSize does not read");
    long long sum = 0;
    for (long long r : rows) {
        if (r <= 0) die("a trajectory of %lld observations", r);
        sum += r;
    }
    nc_close(nc);
    if (sum != static_cast<long long>(obs)) die("rowSize sums to %lld, obs is %zu", sum, obs);
    return static_cast<long>(obs);
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::set_harness_name("fuzz_gis");
    Workspace& ws = workspace();
    const uint8_t trailer = size > 0 ? data[size - 1] : 0;
    write_file(ws.z.trk,
               std::string_view(reinterpret_cast<const char*>(data), size > 0 ? size - 1 : 0));
    const unsigned pick = trailer & 3;

    const bool page = (trailer & 16) != 0;
#ifdef ZEPHALOR_GIS_NETCDF
    const bool nc = !page && (trailer & 32) != 0;
#else
    const bool nc = false;
#endif
    const bool kml = !page && !nc && (trailer & 64) != 0, kmz = kml && (trailer & 128) != 0;
    zephalor::gis::GisOptions o;
    o.track = ws.z.trk;
    o.output = page ? ws.page : nc ? ws.nc_output : kmz ? ws.kmz : kml ? ws.kml : ws.output;
    if (pick < 3) o.sources.push_back(kSources[pick]);
    o.native = !page && (trailer & 4) != 0;
    o.crs = (trailer & 8) != 0 ? "EPSG:3857" : kLcc;
    o.local_time = true;
    zephalor::gis::GisStreams io;
    io.out_fd = open_output(ws.z.out);
    io.err_fd = open_output(ws.z.err);
    const int status = zephalor::gis::run_gis(o, io);
    ::close(io.out_fd);
    ::close(io.err_fd);
    std::string err;
    (void)read_file(ws.z.err, err);
    remove_path(ws.z.out);
    remove_path(ws.z.err);
    if (!known_status(status)) die("unexpected exit status %d", status);

    std::set<std::string> expected = {"track.dat"};
    if (status == zephalor::kExitNormal)
        expected.insert(page  ? "out.html"
                        : nc  ? "out.nc"
                        : kmz ? "out.kmz"
                        : kml ? "out.kml"
                              : "out.gpkg");
    if (names_in(ws.dir) != expected)
        die("status %d, and the directory holds %zu names instead of %zu", status,
            names_in(ws.dir).size(), expected.size());
    long points = 0;
#ifdef ZEPHALOR_GIS_NETCDF
    if (status == zephalor::kExitNormal && nc) points = observation_count(o.output);
#endif
    if (status == zephalor::kExitNormal && kml) points = record_placemarks(o.output);
    if (status == zephalor::kExitNormal && !page && !nc && !kml) points = point_count(ws.output);
    remove_path(o.output);

    if (pick < 3) {
        const ZephalorResult z = run_zephalor_for(ws.z, kSources[pick]);
        // A page's clock counts seconds from the first snapshot in 32 bits: snapshot times
        // spanning more than 68 years end it with the program's own halt, once every group
        // is read, where zephalor writes its plot file.
        const bool own_halt =
            page && status == zephalor::kExitHalt && z.status == zephalor::kExitNormal &&
            err.find("zephalor-gis: the snapshot times span more than 68 years") !=
                std::string::npos;
        if (z.status != status && !own_halt) die("status %d, zephalor's %d", status, z.status);
        if (status == zephalor::kExitNormal && !page && points != data_lines(z.plot))
            die("%ld points, zephalor wrote %ld data lines", points, data_lines(z.plot));
    }
    return 0;
}
