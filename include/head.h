// The track header record: one per run, filled by the header readers, its source names
// upper-cased by the source search, then only read (the plot-file header, zephalor-inspect,
// the coordinate reference system).
#pragma once

#include <cstdint>

#include "fixtext.h"
#include "params.h"

namespace zephalor {

struct Head {
    Text<16> dsname{};    // dataset name; must read "KELPAX.DAT"
    Text<16> dsversion{}; // dataset version; selects the body layout
    Text<64> dslabel{};   // free label of the dataset
    Text<12> idtxt1{};
    Text<12> idtxt2{};
    Text<12> idtxt3{};
    int32_t begyr = 0;  // year of the run start; 0 means unknown
    int32_t begjul = 0; // Julian day of the run start
    int32_t beghr = 0;
    int32_t begsec = 0;
    Text<8> tzone{};
    int32_t nsteps = 0; // run length in time steps
    int32_t runint2 = 0;
    int32_t stepsec = 3600; // length of one time step in seconds
    int32_t runint4 = 0;
    int32_t runint5 = 0;
    float dxkm = 0.0f; // grid spacing in X, km
    float dykm = 0.0f;
    float x0km = 0.0f; // grid origin, km
    float y0km = 0.0f;
    int32_t ixbeg = 0; // first and last grid column and row of the domain
    int32_t ixend = 0;
    int32_t iybeg = 0;
    int32_t iyend = 0;
    int32_t grdint5 = 0;
    int32_t grdint6 = 0;
    int32_t grdint7 = 0;
    int32_t grdint8 = 0;
    int32_t grdint9 = 1;
    int32_t ntypes = 0;                     // number of source types
    int32_t nsources[MXTYPES] = {};         // number of sources of each type
    Text<16> srcnames[MXTYPES][MXSRC] = {}; // use srcname(j, i)
    int32_t utmzone = -999;
    float falsex = 0.0f; // false easting and northing
    float falsey = 0.0f;
    float prjval1 = -999.0f;
    float prjval2 = -999.0f;
    float prjval3 = -999.0f;
    float prjval4 = -999.0f;
    Text<4> units{};
    Text<8> proj = text_of<8>("UTM");
    Text<4> hemi = text_of<4>("N");
    Text<8> datumid = text_of<8>("WGS-84");
    Text<12> datumtxt{};
    Text<16> prjtxt1{};
    Text<16> prjtxt2{};
    Text<16> prjtxt3{};
    Text<16> prjtxt4{};
    int32_t isutm = 0; // projection flags: exactly one is set after a header read
    int32_t islcc = 0;
    int32_t isps = 0;
    int32_t isem = 0;
    int32_t islaza = 0;
    int32_t isttm = 0;

    // Name j of type i, both from 1.
    Text<16>& srcname(int32_t j, int32_t i) { return srcnames[i - 1][j - 1]; }
    const Text<16>& srcname(int32_t j, int32_t i) const { return srcnames[i - 1][j - 1]; }
    // Count of type i, from 1.
    int32_t& nsrc(int32_t i) { return nsources[i - 1]; }
    int32_t nsrc(int32_t i) const { return nsources[i - 1]; }

    // The parameter texts the projection uses (none for UTM, which has a zone and a
    // hemisphere instead): prjtxt(0) to prjtxt(nprjtxt() - 1).
    int nprjtxt() const {
        if (isutm) return 0;
        if (islcc) return 4;
        if (isps) return 3;
        return isem || islaza || isttm ? 2 : 0;
    }
    const Text<16>& prjtxt(int k) const {
        const Text<16>* t[4] = {&prjtxt1, &prjtxt2, &prjtxt3, &prjtxt4};
        return *t[k];
    }
    // Whether the projection has a false easting and northing.
    bool has_false_origin() const { return islcc || islaza || isttm; }
};

} // namespace zephalor
