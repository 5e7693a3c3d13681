// zephalor-gis built without libnetcdf: OUTPUT.nc is refused with the reason.
#include "tools/gis/gis_output.h"
#include "tools/gis/nc_output.h"

#include <filesystem>

namespace zephalor::gis {

bool is_cf_output(const std::string& output, const std::string& format) {
    std::string ext = std::filesystem::path(output).extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return format.empty() && ext == ".nc";
}

CfOptions cf_options(const std::vector<std::string>&) {
    throw UsageError{"OUTPUT.nc: this zephalor-gis was built without libnetcdf; give "
                     "--format netCDF for GDAL's netCDF driver"};
}

void check_cf_name(const std::string&, bool, const std::string&) {}

CfCounts write_cf(const CfRun&, TrackFile&, const ReportUnit&) {
    throw UsageError{"OUTPUT.nc: this zephalor-gis was built without libnetcdf"};
}

} // namespace zephalor::gis
