#include "tools/inspect/inspect_report.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "fixtext.h"
#include "textio/numtext.h"

namespace zephalor::inspect {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_control(unsigned char b) {
    return b < 0x20 || b == 0x7f;
}

template <typename Int> void append_int(std::string& out, Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Right-justified in w columns (never cut).
void append_right(std::string& out, std::string_view s, std::size_t w) {
    if (s.size() < w) out.append(w - s.size(), ' ');
    out += s;
}
template <typename Int> void append_int_right(std::string& out, Int v, std::size_t w) {
    std::string s;
    append_int(s, v);
    append_right(out, s, w);
}

// Left-justified in w columns (never cut).
void append_left(std::string& out, std::string_view s, std::size_t w) {
    out += s;
    if (s.size() < w) out.append(w - s.size(), ' ');
}

std::string shown(std::string_view bytes) {
    std::string s;
    append_shown(s, bytes);
    return s;
}

// The number of source names the header holds (a count of zero or less adds none).

int64_t source_count(const Head& h) {
    int64_t n = 0;
    for (int32_t i = 1; i <= h.ntypes; ++i)
        if (h.nsrc(i) > 0) n += h.nsrc(i);
    return n;
}

// --- plain text ------------------------------------------------------------------------

class TextReport final : public Report {
  public:
    explicit TextReport(TextOut& out) : out_(out) {}

    void begin(std::string_view track_name) override { item("Track file", shown(track_name)); }

    void identification(const Text<16>& dsname, const Text<16>& dsversion,
                        const Text<64>& dslabel) override {
        item("Dataset", shown(trim(dsname)));
        item("Version", shown(trim(dsversion)));
        item("Label", shown(trim(dslabel)));
    }

    void comments_begin(int32_t ncomment) override {
        std::string s;
        append_int(s, ncomment);
        item("Comments", s);
    }
    void comment(const Text<132>& line) override { item("", shown(trim(line))); }
    void comments_end() override {}

    void body(const Head& h) override {
        item("Projection", shown(trim(h.proj)));
        if (h.isutm) {
            std::string s;
            append_int(s, h.utmzone);
            s += ' ';
            append_shown(s, trim(h.hemi));
            item("UTM zone", s);
        }
        if (int n = h.nprjtxt(); n > 0) {
            std::string s;
            for (int k = 0; k < n; ++k) {
                if (k > 0) s += "  ";
                append_shown(s, trim(h.prjtxt(k)));
            }
            item("Parameters", s);
        }
        if (h.has_false_origin()) {
            char buf[2 * 24 + 1];
            char* p = real_text(buf, h.falsex);
            *p++ = ' ';
            p = real_text(p, h.falsey);
            item("False origin", std::string_view(buf, static_cast<std::size_t>(p - buf)));
        }
        std::string datum = shown(trim(h.datumid));
        if (!trim(h.datumtxt).empty()) datum += "  " + shown(trim(h.datumtxt));
        item("Datum", datum);
        item("Units", shown(trim(h.units)));
        item("Time zone", shown(trim(h.tzone)));
        std::string s;
        append_int(s, h.ntypes);
        item("Source types", s);
        s.clear();
        append_int(s, source_count(h));
        item("Sources", s);
    }

    void domain(const DomainRange& r) override {
        item("X range (km)", edges(r.west, r.east));
        item("Y range (km)", edges(r.south, r.north));
    }

    void run_period(const RunPeriod& run) override {
        if (!run.known) {
            item("Run start", date_text(run.start) + "  (the header gives no start date)");
            item("Run end", date_text(run.end));
            return;
        }
        item("Run start", date_text(run.start));
        item("Run end", date_text(run.end));
    }

    void sources(const Head& h, const ScanStats& st) override {
        std::string s =
            "\nType Number  Name               Groups    Records  First            Last\n";
        for (int32_t i = 1; i <= h.ntypes; ++i) {
            for (int32_t j = 1; j <= h.nsrc(i); ++j) {
                const GroupStats& g = st.by_source[i - 1][j - 1];
                append_int_right(s, i, 4);
                s += ' ';
                append_int_right(s, j, 6);
                s += "  ";
                append_left(s, shown(trim(h.srcname(j, i))), 16);
                s += ' ';
                append_int_right(s, g.groups, 8);
                s += ' ';
                append_int_right(s, g.records, 10);
                s += "  ";
                if (g.groups > 0) {
                    append_left(s, date_text(g.first), 15);
                    s += "  ";
                    s += date_text(g.last);
                } else {
                    s += "-                -";
                }
                const SourceRef& by = st.shadowed_by[i - 1][j - 1];
                if (by.type != 0) {
                    s += "  shadowed by type ";
                    append_int(s, by.type);
                    s += " number ";
                    append_int(s, by.number);
                }
                s += '\n';
            }
        }
        s += '\n';
        out_.write(s);
        if (st.unlisted.groups > 0) item("Not in header", groups_text(st.unlisted));
        item("All groups", groups_text(st.total));
    }

    void end(int status, uint64_t offset) override {
        std::string s;
        if (status == 0) {
            s = "byte offset ";
            append_int(s, offset);
            item("End of file", s);
            return;
        }
        s = "at byte offset ";
        append_int(s, offset);
        s += ", exit status ";
        append_int(s, status);
        s += "; the reason is on standard error";
        item("Stopped", s);
    }

  private:
    void item(std::string_view label, std::string_view value) {
        std::string s;
        append_left(s, label, 16);
        s += value;
        s += '\n';
        out_.write(s);
    }

    static std::string edges(float a, float b) {
        char buf[24];
        fixed_field(buf, a, 12, 3);
        fixed_field(buf + 12, b, 12, 3);
        return std::string(buf, 24);
    }

    static std::string groups_text(const GroupStats& g) {
        std::string s;
        append_int(s, g.groups);
        s += g.groups == 1 ? " group, " : " groups, ";
        append_int(s, g.records);
        s += g.records == 1 ? " track record" : " track records";
        if (g.groups > 0) s += ", " + date_text(g.first) + " to " + date_text(g.last);
        return s;
    }

    TextOut& out_;
};

// --- JSON --------------------------------------------------------------------------------

class JsonReport final : public Report {
  public:
    explicit JsonReport(TextOut& out) : out_(out) {}

    void begin(std::string_view track_name) override {
        out_.write("{");
        std::string s;
        append_json_string(s, track_name);
        member("file", s);
    }

    void identification(const Text<16>& dsname, const Text<16>& dsversion,
                        const Text<64>& dslabel) override {
        member("dataset", str(trim(dsname)));
        member("version", str(trim(dsversion)));
        member("label", str(trim(dslabel)));
    }

    void comments_begin(int32_t ncomment) override {
        member("comment_count", num(ncomment));
        member("comments", "[");
        in_comments_ = true;
        first_comment_ = true;
    }
    void comment(const Text<132>& line) override {
        std::string s = first_comment_ ? "\n    " : ",\n    ";
        append_json_string(s, trim(line));
        out_.write(s);
        first_comment_ = false;
    }
    void comments_end() override {
        out_.write(first_comment_ ? "]" : "\n  ]");
        in_comments_ = false;
    }

    void body(const Head& h) override {
        member("projection", str(trim(h.proj)));
        if (h.isutm) {
            member("utm_zone", num(h.utmzone));
            member("hemisphere", str(trim(h.hemi)));
        }
        if (int n = h.nprjtxt(); n > 0) {
            std::string s = "[";
            for (int k = 0; k < n; ++k) {
                if (k > 0) s += ", ";
                append_json_string(s, trim(h.prjtxt(k)));
            }
            s += "]";
            member("projection_parameters", s);
        }
        if (h.has_false_origin()) {
            member("false_easting", real(h.falsex));
            member("false_northing", real(h.falsey));
        }
        member("datum", str(trim(h.datumid)));
        member("datum_text", str(trim(h.datumtxt)));
        member("units", str(trim(h.units)));
        member("time_zone", str(trim(h.tzone)));
        member("source_types", num(h.ntypes));
    }

    void domain(const DomainRange& r) override {
        member("domain_km", "{\"west\": " + real(r.west) + ", \"east\": " + real(r.east) +
                                ", \"south\": " + real(r.south) + ", \"north\": " + real(r.north) +
                                "}");
    }

    void run_period(const RunPeriod& run) override {
        member("run_start_known", run.known ? "true" : "false");
        member("run_start", date(run.start));
        member("run_end", date(run.end));
    }

    void sources(const Head& h, const ScanStats& st) override {
        member("sources", "[");
        bool first = true;
        for (int32_t i = 1; i <= h.ntypes; ++i) {
            for (int32_t j = 1; j <= h.nsrc(i); ++j) {
                std::string s = first ? "\n    {\"type\": " : ",\n    {\"type\": ";
                first = false;
                append_int(s, i);
                s += ", \"number\": ";
                append_int(s, j);
                s += ", \"name\": ";
                append_json_string(s, trim(h.srcname(j, i)));
                s += ", ";
                s += groups_members(st.by_source[i - 1][j - 1]);
                const SourceRef& by = st.shadowed_by[i - 1][j - 1];
                if (by.type != 0) {
                    s += ", \"shadowed_by\": {\"type\": ";
                    append_int(s, by.type);
                    s += ", \"number\": ";
                    append_int(s, by.number);
                    s += "}";
                }
                s += "}";
                out_.write(s);
            }
        }
        out_.write(first ? "]" : "\n  ]");
        member("unlisted_sources", "{" + groups_members(st.unlisted) + "}");
        member("all_groups", "{" + groups_members(st.total) + "}");
    }

    void end(int status, uint64_t offset) override {
        if (in_comments_) comments_end();
        member("complete", status == 0 ? "true" : "false");
        member("exit_status", num(status));
        member("offset", num(offset));
        out_.write("\n}\n");
    }

  private:
    void member(std::string_view name, std::string_view value) {
        std::string s = first_member_ ? "\n  " : ",\n  ";
        first_member_ = false;
        append_json_string(s, name);
        s += ": ";
        s += value;
        out_.write(s);
    }
    static std::string str(std::string_view bytes) {
        std::string s;
        append_json_string(s, bytes);
        return s;
    }
    template <typename Int> static std::string num(Int v) {
        std::string s;
        append_int(s, v);
        return s;
    }
    static std::string real(float v) {
        std::string s;
        append_json_real(s, v);
        return s;
    }
    static std::string date(const DateSec& d) {
        return "{\"date_hour\": " + num(d.dathr) + ", \"second\": " + num(d.sec) + "}";
    }
    static std::string groups_members(const GroupStats& g) {
        std::string s = "\"groups\": " + num(g.groups) + ", \"records\": " + num(g.records);
        s += ", \"first\": " + (g.groups > 0 ? date(g.first) : std::string("null"));
        s += ", \"last\": " + (g.groups > 0 ? date(g.last) : std::string("null"));
        return s;
    }

    TextOut& out_;
    bool first_member_ = true;
    bool in_comments_ = false;
    bool first_comment_ = true;
};

} // namespace

std::unique_ptr<Report> make_text_report(TextOut& out) {
    return std::make_unique<TextReport>(out);
}
std::unique_ptr<Report> make_json_report(TextOut& out) {
    return std::make_unique<JsonReport>(out);
}

void append_json_string(std::string& out, std::string_view bytes) {
    out += '"';
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (is_control(b) || b >= 0x80) {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        } else {
            out += c;
        }
    }
    out += '"';
}

void append_shown(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (is_control(b)) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        } else {
            out += c;
        }
    }
}

void append_json_real(std::string& out, float v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

std::string date_text(const DateSec& d) {
    std::string s;
    append_int(s, d.dathr);
    s += ' ';
    char buf[16];
    char* p = buf;
    uint32_t mag = static_cast<uint32_t>(d.sec);
    if (d.sec < 0) {
        *p++ = '-';
        mag = 0u - mag;
    }
    p = uint_digits(p, mag, 4);
    s.append(buf, p);
    return s;
}

} // namespace zephalor::inspect
