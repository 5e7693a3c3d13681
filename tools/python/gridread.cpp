#include "tools/python/gridread.h"

#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "textio/halt.h"
#include "textio/textout.h"
#include "trackio/crs.h"

namespace zephalor::pyread {
namespace {

std::string lf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
    return out;
}

std::optional<gridding::Geometry> geometry(const gridding::Opened& o, const GridAsked& a) {
    using namespace gridding;
    const Extent domain = domain_extent(o);
    if (a.extent) {
        const double c = a.cell_x > 0 ? a.cell_x : nice_cell(*a.extent);
        return geometry_over(*a.extent, c, a.cell_x > 0 ? a.cell_y : c);
    }
    if (a.cell_x > 0) return geometry_rounded_out(domain, a.cell_x, a.cell_y);
    const Geometry g = default_geometry(domain);
    if (g.cells() > 0) return g;
    return std::nullopt;
}

} // namespace

GridMade grid_of(const std::string& path, const GridAsked& asked) {
    using namespace gridding;
    std::string lst_text, con_text;
    TextOut lst, con;
    lst.attach_memory(lst_text, "list file");
    con.attach_memory(con_text, "standard output");
    const ReportUnit unit{lst, con};
    Opened o;
    bool opened = false;
    auto offset = [&] { return opened ? static_cast<int64_t>(o.trk.offset()) : int64_t{-1}; };
    try {
        std::string zone_error;
        // The track file is opened first: an ending after that has an offset.
        opened = std::filesystem::exists(path);
        open_track(path, asked.request, "zephalor", lst, unit, o, zone_error);
        if (!zone_error.empty()) throw std::invalid_argument(zone_error);
        const std::optional<Geometry> g = geometry(o, asked);
        if (!g)
            throw std::invalid_argument(
                "zephalor: no grid: the extent is empty or not finite, or it has too many cells");
        Layout l;
        l.geo = *g;
        const std::optional<Windows> w = plan_windows(o, asked.request);
        if (!w)
            throw std::invalid_argument(
                "zephalor: window: the header gives no run start, or the run has too many windows");
        l.windows = *w;
        l.layers_per_window =
            asked.request.by_source ? std::max<std::size_t>(o.sources.size(), 1) : 1;
        int workers = choose_workers(asked.request, o.size);
        const uint64_t avail =
            asked.request.memory_limit > 0 ? asked.request.memory_limit : available_memory();
        while (workers > 1 && grid_bytes(l, asked.request, workers) > avail) --workers;
        if (grid_bytes(l, asked.request, 1) > avail)
            throw std::invalid_argument("zephalor: the grid needs more memory than is available; "
                                        "give a larger cell or a smaller extent");
        GridMade m;
        m.result = compute(o, l, asked.request, unit, workers, PlacerFactory(), {});
        for (const Opened::Source& s : o.sources) m.sources.push_back(s.name);
        m.windows_known = l.windows.known;
        for (const Window& x : l.windows.list) {
            m.window_begin.push_back(unix_seconds(x.begin));
            m.window_end.push_back(unix_seconds(x.end));
        }
        const std::optional<double> u = unit_metres(view(o.head->units));
        m.units = u && *u == 1.0 ? "m" : "km";
        return m;
    } catch (const Halt& h) {
        lst.flush();
        throw ReadFailed(ReadError{kExitHalt, lf(lst_text) + h.text, offset()});
    } catch (const RunFailure& e) {
        std::string msg = e.diagnostic;
        while (!msg.empty() && msg.back() == '\n') msg.pop_back();
        throw ReadFailed(ReadError{e.status, msg, offset()});
    } catch (const std::bad_alloc&) {
        throw ReadFailed(ReadError{kExitIo, "zephalor: out of memory", offset()});
    }
}

} // namespace zephalor::pyread
