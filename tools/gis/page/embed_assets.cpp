// Build-time tool: the page's fixed parts as one C++ source, page_assets.cpp, which
// zephalor-gis is linked with. It joins the scripts and the style sheets that the page
// inlines, computes their SHA-256 digests for the page's Content Security Policy, and turns
// GMT's text of the GSHHG coasts, lakes and borders (gmt coast -M) into the compact lines
// that the page writer cuts to a track file's region.
//
//   embed_assets OUT.cpp LIBRARY --script FILE... --style FILE... --template FILE
//                --licences FILE --shore FILE --borders FILE --states FILE
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read '" + path + "'");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SHA-256 (FIPS 180-4).
std::array<uint8_t, 32> sha256(const std::string& msg) {
    static constexpr uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
        0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
        0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
        0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
        0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
        0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
        0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
        0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
        0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string m = msg;
    const uint64_t bits = static_cast<uint64_t>(msg.size()) * 8;
    // The padding is one byte 0x80, zeros until 56 bytes of the last block are filled, then the
    // bit length in eight bytes, highest first. A 3-byte message gets 52 zeros and makes one
    // block; a 56-byte one has no room left for the length in its first block and grows to 128
    // bytes.
    m += static_cast<char>(0x80);
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xFF);
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (std::size_t off = 0; off < m.size(); off += 64) {
        uint32_t w[64];
        // The words are big-endian. Each byte goes through uint8_t first, since a negative char
        // would be sign-extended and spoil the other bytes of the word.
        for (std::size_t i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i])) << 24 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + 1])) << 16 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + 2])) << 8 |
                   static_cast<uint32_t>(static_cast<uint8_t>(m[off + 4 * i + 3]));
        for (std::size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (std::size_t i = 0; i < 64; ++i) {
            const uint32_t t1 =
                hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 =
                (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The assignments run left to right, so each variable takes its neighbour's old value
            // before that one is overwritten. Moving d = c before e = d + t1 would feed the wrong
            // word into e.
            hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::array<uint8_t, 32> out{};
    // Shifting makes the order independent of the machine: byte 5 is h[1] >> 16, the second byte
    // of the second word.
    for (std::size_t i = 0; i < 32; ++i)
        out[i] = static_cast<uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return out;
}

// Encodes three bytes as four characters, with '=' for what the last group lacks. A 32-byte digest
// has ten full groups and two bytes over, so it gives 44 characters ending in one '='. There are
// no line breaks, as main puts the result inside a string literal.
std::string base64(const uint8_t* p, std::size_t n) {
    static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string s;
    for (std::size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        s += a[(v >> 18) & 63];
        s += a[(v >> 12) & 63];
        s += i + 1 < n ? a[(v >> 6) & 63] : '=';
        s += i + 2 < n ? a[v & 63] : '=';
    }
    return s;
}

// An inlined script or style sheet may not end its element early, and its line ends are
// those the HTML parser leaves (CR LF and CR become LF), so that its digest is the one the
// browser computes.
std::string inlinable(std::string s, const std::string& closing) {
    std::string lf;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            lf += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            lf += s[i];
        }
    }
    s = lf;
    // The inserted backslash breaks the match at this place, so the search can resume from the
    // same position. Inside a JavaScript string the escaped slash still means a slash, so the
    // string keeps its value.
    for (std::size_t at = 0; (at = s.find("</" + closing, at)) != std::string::npos;)
        s.replace(at, 2, "<\\/");
    return s;
}

// Goes through uint32_t so that a negative value is shifted as plain bits: -2 becomes FE FF FF FF
// on any machine.
void put_le(std::string& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int b = 0; b < 4; ++b) out += static_cast<char>((u >> (8 * b)) & 0xFF);
}

// GMT's multi-segment text: "> ... Level N" opens a line, then "lon<TAB>lat" rows. Appends
// to `out` per line its kind (the level; `kind` when given), its point count and its points
// in millionths of a degree.
int32_t add_lines(std::string& out, const std::string& text, int32_t kind) {
    std::istringstream in(text);
    std::string row;
    std::vector<std::array<int32_t, 2>> pts;
    int32_t level = kind, lines = 0;
    // Writes and counts the line gathered so far if it has at least two points. Shorter ones leave
    // nothing in out, so the returned count matches the lines written.
    auto flush = [&] {
        if (pts.size() >= 2) {
            put_le(out, level);
            put_le(out, static_cast<int32_t>(pts.size()));
            for (const auto& p : pts) put_le(out, p[0]), put_le(out, p[1]);
            ++lines;
        }
        pts.clear();
    };
    while (std::getline(in, row)) {
        if (row.empty()) continue;
        if (row[0] == '>') {
            // Must come before level changes, since the gathered points belong to the previous
            // header.
            flush();
            const std::size_t l = row.find("Level ");
            // A kind other than 0 overrides the header. Otherwise stoi reads the digits and stops
            // at the first character after them; a header without a level counts as 1.
            level = kind != 0 ? kind : (l != std::string::npos ? std::stoi(row.substr(l + 6)) : 1);
            continue;
        }
        double lon = 0, lat = 0;
        if (std::sscanf(row.c_str(), "%lf %lf", &lon, &lat) != 2) continue;
        // Longitudes counted from 0 to 360 are brought to -180 to 180: 359.5 becomes -0.5, while
        // 180 itself stays.
        if (lon > 180) lon -= 360;
        pts.push_back({static_cast<int32_t>(std::lround(lon * 1e6)),
                       static_cast<int32_t>(std::lround(lat * 1e6))});
    }
    // No header follows the last line, so it is written here.
    flush();
    return lines;
}

// Writes the bytes as decimal numbers. The closing 0 keeps the array from being empty when there
// are no bytes, which C++ does not allow; the view's length leaves it out.
void emit(std::ostream& o, const char* name, const std::string& bytes) {
    o << "const unsigned char " << name << "_bytes[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) o << "\n";
        o << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    o << "0};\n";
    o << "const std::string_view " << name << "(reinterpret_cast<const char*>(" << name
      << "_bytes), " << bytes.size() << ");\n";
}

} // namespace

int main(int argc, char** argv) try {
    if (argc < 3)
        throw std::runtime_error("usage: embed_assets OUT.cpp LIBRARY --script FILE... ...");
    const std::string out_path = argv[1], library = argv[2];
    std::string script, style, templ, licences, lines;
    int32_t count = 0;
    std::string mode;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // An option stays in force for the files after it, up to the next option.
        if (a.rfind("--", 0) == 0) {
            mode = a;
            continue;
        }
        const std::string text = read_file(a);
        // The added line end keeps a comment on the last line of one file from swallowing the
        // start of the next. The map files share one text and one count; kind 0 keeps the levels
        // of the shore's headers, while 10 and 11 mark the two kinds of border.
        if (mode == "--script")
            script += text + "\n";
        else if (mode == "--style")
            style += text + "\n";
        else if (mode == "--template")
            templ = text;
        else if (mode == "--licences")
            licences += text;
        else if (mode == "--shore")
            count += add_lines(lines, text, 0);
        else if (mode == "--borders")
            count += add_lines(lines, text, 10);
        else if (mode == "--states")
            count += add_lines(lines, text, 11);
        else
            throw std::runtime_error("unknown option " + mode);
    }
    // Must precede the digests: the browser hashes the text the page carries, and would refuse a
    // script or style changed after hashing.
    script = inlinable(script, "script");
    style = inlinable(style, "style");
    std::string coast;
    put_le(coast, count);
    coast += lines;
    const auto hs = sha256(script), hc = sha256(style);
    std::ostringstream o;
    // The generated source includes page_assets.h because the extern declarations there give the
    // const definitions below external linkage; without them the names would be private to that
    // source.
    o << "// Made by embed_assets at build time; not to be edited.\n"
         "#include \"tools/gis/page/page_assets.h\"\n\nnamespace zephalor::gis::page_assets {\n"
         "namespace {\n";
    emit(o, "script", script);
    emit(o, "style", style);
    emit(o, "templ", templ);
    emit(o, "licences", licences);
    emit(o, "coast", coast);
    o << "} // namespace\n"
      << "const bool kViewer = true;\n"
      << "const std::string_view kLibrary = \"" << library << "\";\n"
      << "const std::string_view kScript = script;\n"
      << "const std::string_view kStyle = style;\n"
      << "const std::string_view kScriptHash = \"sha256-" << base64(hs.data(), hs.size()) << "\";\n"
      << "const std::string_view kStyleHash = \"sha256-" << base64(hc.data(), hc.size()) << "\";\n"
      << "const std::string_view kTemplate = templ;\n"
      << "const std::string_view kLicences = licences;\n"
      << "const std::string_view kCoast = coast;\n"
      << "} // namespace zephalor::gis::page_assets\n";
    // Opened only when the text is complete, so a bad argument or an unreadable input leaves an
    // earlier output untouched.
    std::ofstream f(out_path, std::ios::binary);
    f << o.str();
    if (!f) throw std::runtime_error("cannot write '" + out_path + "'");
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "embed_assets: %s\n", e.what());
    return 1;
}
