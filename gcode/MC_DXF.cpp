#include "MC_DXF.h"

#include "XF_Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Beyond this a coordinate, radius or angle is no drawing but damage, and its entity is skipped.
constexpr double kAbsurd = 1e12;

// The number at the start of a value, locale-free; 0 when there is none. False when it is not
// finite or absurdly large.
bool Number(std::string_view text, double &value)
{
    value = 0;
    size_t p = 0;
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        p = 1;
    const auto r = std::from_chars(text.data() + p, text.data() + text.size(), value, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) {
        value = 0;
        return true;
    }
    return r.ec == std::errc() && std::isfinite(value) && std::fabs(value) <= kAbsurd;
}

// Both ends lose blanks and control characters, then every TAB goes.
std::string_view Clean(std::string_view raw, std::string &scratch)
{
    size_t b = 0, e = raw.size();
    while (b < e && static_cast<unsigned char>(raw[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(raw[e - 1]) <= ' ')
        --e;
    raw = raw.substr(b, e - b);
    if (raw.find('\t') == std::string_view::npos)
        return raw;
    scratch.clear();
    for (char c : raw)
        if (c != '\t')
            scratch += c;
    return scratch;
}

bool ReadFileCapped(const std::string &path, uint64_t cap, std::string &text, bool &tooLarge)
{
    tooLarge = false;
    text.clear();
    std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return false;
    struct stat st {};
    if (::fstat(fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) {
        if (static_cast<uint64_t>(st.st_size) > cap) {
            tooLarge = true;
            return false;
        }
        text.reserve(static_cast<size_t>(st.st_size));
    }
    char chunk[1 << 16];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        if (text.size() + got > cap) { // a file that grows while it is read
            tooLarge = true;
            text = std::string();
            return false;
        }
        text.append(chunk, got);
    }
    return std::ferror(f.get()) == 0;
}

std::string Upper(std::string_view text)
{
    std::string upper(text);
    for (char &c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// The layer of an entity that names none, and the one whose entities take their INSERT's layer.
constexpr std::string_view kLayerZero = "0";

// The length of a vector that is not 0, however small its parts.
double Length(double x, double y, double z)
{
    const double big = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
    x /= big, y /= big, z /= big;
    return big * std::sqrt(x * x + y * y + z * z);
}

// Arcs of bulges and fit-point splines are sampled like the store's arcs: steps of 0.01 rad.
constexpr double kArcStep = 0.01;

// The points of the arc from a to b that turns by sweep radians (counter-clockwise when positive),
// after a and up to b, which ends it exactly.
template <class Put> void ArcTo(const _LINEPOINT &a, const _LINEPOINT &b, double sweep, Put &&put)
{
    const double dx = b.x - a.x, dy = b.y - a.y, chord = std::hypot(dx, dy);
    if (sweep != 0 && chord > 0 && std::isfinite(sweep)) {
        // The centre lies on the chord's perpendicular through its middle, on the left of a -> b
        // when the arc turns counter-clockwise by less than half a turn.
        const double offset = chord / 2 / std::tan(sweep / 2);
        const double cx = (a.x + b.x) / 2 - dy / chord * offset, cy = (a.y + b.y) / 2 + dx / chord * offset;
        const double r = std::hypot(a.x - cx, a.y - cy);
        const double start = std::atan2(a.y - cy, a.x - cx);
        const int steps = static_cast<int>(std::ceil(std::fabs(sweep) / kArcStep));
        for (int i = 1; i < steps; ++i) {
            const double t = start + sweep * i / steps;
            put({cx + r * std::cos(t), cy + r * std::sin(t)});
        }
    }
    put(b);
}

// A cubic through the fit points, parametrised by chord length, with the given unit end tangents or
// else free (natural) ends; sampled with as many points as the store's splines take.
std::vector<_LINEPOINT> FitSpline(const std::vector<_LINEPOINT> &given, const _LINEPOINT *startTangent,
                                  const _LINEPOINT *endTangent)
{
    std::vector<_LINEPOINT> p;
    for (const _LINEPOINT &q : given)
        if (p.empty() || q.x != p.back().x || q.y != p.back().y)
            p.push_back(q);
    const size_t n = p.size();
    if (n < 2)
        return p;
    std::vector<double> h(n - 1);
    double total = 0;
    for (size_t i = 0; i + 1 < n; ++i)
        total += h[i] = std::hypot(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
    // The first derivatives m at the points from the tridiagonal system of a C2 cubic.
    std::vector<double> lower(n), diag(n), upper(n);
    std::vector<_LINEPOINT> rhs(n), m(n);
    auto slope = [&](size_t i) {
        return _LINEPOINT{(p[i + 1].x - p[i].x) / h[i], (p[i + 1].y - p[i].y) / h[i]};
    };
    for (size_t i = 1; i + 1 < n; ++i) {
        lower[i] = h[i];
        diag[i] = 2 * (h[i - 1] + h[i]);
        upper[i] = h[i - 1];
        const _LINEPOINT s0 = slope(i - 1), s1 = slope(i);
        rhs[i] = {3 * (h[i] * s0.x + h[i - 1] * s1.x), 3 * (h[i] * s0.y + h[i - 1] * s1.y)};
    }
    if (startTangent) {
        diag[0] = 1;
        rhs[0] = *startTangent;
    } else {
        diag[0] = 2;
        upper[0] = 1;
        rhs[0] = {3 * slope(0).x, 3 * slope(0).y};
    }
    if (endTangent) {
        diag[n - 1] = 1;
        rhs[n - 1] = *endTangent;
    } else {
        lower[n - 1] = 1;
        diag[n - 1] = 2;
        rhs[n - 1] = {3 * slope(n - 2).x, 3 * slope(n - 2).y};
    }
    for (size_t i = 1; i < n; ++i) {
        const double w = lower[i] / diag[i - 1];
        diag[i] -= w * upper[i - 1];
        rhs[i] = {rhs[i].x - w * rhs[i - 1].x, rhs[i].y - w * rhs[i - 1].y};
    }
    m[n - 1] = {rhs[n - 1].x / diag[n - 1], rhs[n - 1].y / diag[n - 1]};
    for (size_t i = n - 1; i-- > 0;)
        m[i] = {(rhs[i].x - upper[i] * m[i + 1].x) / diag[i], (rhs[i].y - upper[i] * m[i + 1].y) / diag[i]};

    const double samples = std::clamp(total * 10, 10.0, 1000.0);
    std::vector<_LINEPOINT> out{p[0]};
    for (size_t i = 0; i + 1 < n; ++i) {
        const int steps = std::max(1, static_cast<int>(std::ceil(samples * h[i] / total)));
        for (int k = 1; k < steps; ++k) {
            const double t = double(k) / steps, t2 = t * t, t3 = t2 * t;
            const double h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2, h11 = t3 - t2;
            out.push_back({h00 * p[i].x + h10 * h[i] * m[i].x + h01 * p[i + 1].x + h11 * h[i] * m[i + 1].x,
                           h00 * p[i].y + h10 * h[i] * m[i].y + h01 * p[i + 1].y + h11 * h[i] * m[i + 1].y});
        }
        out.push_back(p[i + 1]);
    }
    return out;
}

} // namespace


bool MC_DXF::Fail(const char *text, std::initializer_list<std::string> values)
{
    m_Template = text;
    m_Values = values;
    m_Error = XF_FillIn(m_Template, m_Values);
    m_Text = std::string();
    return false;
}

std::string MC_DXF::ErrorText(const std::function<std::string(const std::string &)> &translate) const
{
    return XF_FillIn(translate(m_Template), m_Values);
}

bool MC_DXF::Coordinate(double &value)
{
    value = 0;
    size_t p = 0;
    if (m_Value.size() > 1 && m_Value[0] == '+' && m_Value[1] != '-')
        p = 1;
    const auto r = std::from_chars(m_Value.data() + p, m_Value.data() + m_Value.size(), value,
                                   std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) {
        value = 0;
        return true;
    }
    if (r.ec == std::errc() && std::isfinite(value) && std::fabs(value) <= kMaxCoordinate)
        return true;
    if (!m_Refused) {
        m_Refused = true;
        // "nan" reads as a number but is none; infinity and overflow do lie beyond.
        Fail(r.ec == std::errc() && std::isnan(value)
                 ? "The drawing has a number that cannot be read in its %s entity on line %s."
                 : "The drawing has a coordinate beyond 1,000,000 mm in its %s entity on line %s.",
             {m_Entity, std::to_string(m_LineNo)});
    }
    return false;
}

bool MC_DXF::Load(const std::string &fileName, MC_LineDraw &target)
{
    m_Error.clear();
    m_Template.clear();
    m_Values.clear();
    m_Refused = false;
    m_Target = &target;
    m_TooMany = false;
    m_Section.clear();
    m_LayerState.clear();
    m_Blocks.clear();
    m_InBlock = nullptr;
    m_BlockPoints = 0;
    bool tooLarge = false;
    if (!ReadFileCapped(fileName, kMaxFileBytes, m_Text, tooLarge))
        return Fail(tooLarge ? "This drawing is larger than 200 MB." : "Cannot read the drawing.");
    if (!CleanLines())
        return Fail("This file is not a DXF drawing.");

    // The block the current entity is read into. A BLOCK may replace the map entry of the block
    // still open (the same name again), which frees it, so this is cleared wherever the block ends.
    Block *block = nullptr;
    auto endBlock = [&] {
        if (m_InBlock)
            m_BlockPoints += m_InBlock->store.PointCount();
        m_InBlock = nullptr;
        block = nullptr;
    };
    Rewind();
    bool have = ReadPair();
    bool sectionName = false; // the pair after "0 SECTION" names it
    size_t entities = 0;
    while (have) {
        int code = -1;
        if (!CodeOf(code))
            return BadCode();
        if (code == 0) {
            if (Cancel && ++entities % 1024 == 0 && Cancel->load(std::memory_order_relaxed))
                return false;
            sectionName = false;
            if (m_Value == "EOF")
                break;
            Stop stop = Stop::AtEntity;
            bool read = true;
            m_Entity = std::string(m_Value);
            m_EntityLine = m_LineNo;
            m_Layer.clear(); // not "= ...": GCC 12's optimiser warns falsely on that assignment here
            m_Layer += kLayerZero;
            m_Paper = false;
            block = m_InBlock;
            if (m_Value == "SECTION") {
                sectionName = true;
                read = false;
            } else if (m_Value == "ENDSEC") {
                endBlock();
                m_Section.clear();
                read = false;
            } else if (m_Section == "TABLES") {
                if (m_Value == "LAYER")
                    stop = ReadLayer();
                else
                    read = false;
            } else if (m_Section == "BLOCKS" && m_Value == "BLOCK") {
                endBlock();
                stop = ReadBlock();
            } else if (m_Section == "BLOCKS" && m_Value == "ENDBLK") {
                endBlock();
                read = false;
            } else if (m_Value == "LINE")
                stop = ReadLine();
            else if (m_Value == "LWPOLYLINE" || m_Value == "POLYLINE")
                stop = ReadPolyline(m_Value == "POLYLINE");
            else if (m_Value == "ARC" || m_Value == "CIRCLE")
                stop = ReadArc(m_Value == "CIRCLE");
            else if (m_Value == "ELLIPSE")
                stop = ReadEllipse();
            else if (m_Value == "SPLINE")
                stop = ReadSpline();
            else if (m_Value == "INSERT" || m_Value == "MINSERT")
                stop = ReadInsert();
            else
                read = false;
            if (m_TooMany || target.Overflowed() || (block && block->store.Overflowed()))
                return Fail("This drawing has more than 50 million points.");
            if (stop == Stop::BadCode)
                return BadCode();
            if (stop == Stop::Refused)
                return false;
            if (!block && !m_InBlock && target.PointCount() > 0 &&
                !(std::max(std::fabs(target.MinX()), std::fabs(target.MaxX())) <= kMaxCoordinate &&
                  std::max(std::fabs(target.MinY()), std::fabs(target.MaxY())) <= kMaxCoordinate))
                return Fail("The drawing reaches beyond 1,000,000 mm with its %s entity on line %s.",
                            {m_Entity, std::to_string(m_EntityLine)});
            if (block)
                block->layers.resize(block->store.Raw().size(), m_Layer);
            if (read) {
                // The reader stopped at the next entity's pair, or the reading is over.
                if (stop != Stop::AtEntity)
                    break;
                continue;
            }
        } else if (code == 2 && sectionName) {
            m_Section = Upper(m_Value);
            sectionName = false;
        } else {
            sectionName = false;
        }
        have = ReadPair();
    }
    m_Blocks.clear();
    m_Text = std::string();
    return true;
}

bool MC_DXF::NextLine(std::string_view &line, std::string &scratch)
{
    const size_t n = m_Text.size();
    if (m_Pos >= n)
        return false;
    const char *s = m_Text.data();
    // The next CR and LF are kept until passed, so a file with only one kind is still scanned once.
    if (m_NextCr < m_Pos)
        m_NextCr = Find('\r', m_Pos);
    if (m_NextLf < m_Pos)
        m_NextLf = Find('\n', m_Pos);
    const size_t cr = m_NextCr, lf = m_NextLf;
    const size_t end = std::min(cr, lf);
    const std::string_view raw(s + m_Pos, end - m_Pos);
    // CR LF, LF and CR each end a line; empty lines count, or every later pair would shift.
    m_Pos = (end == cr && cr + 1 == lf) ? end + 2 : end + 1;
    ++m_LineNo;
    line = Clean(raw, scratch);
    return true;
}

size_t MC_DXF::Find(char c, size_t from) const
{
    const void *hit = std::memchr(m_Text.data() + from, c, m_Text.size() - from);
    return hit ? static_cast<size_t>(static_cast<const char *>(hit) - m_Text.data()) : m_Text.size();
}

void MC_DXF::Rewind()
{
    m_Pos = 0;
    m_LineNo = 0;
    m_NextCr = Find('\r', 0);
    m_NextLf = Find('\n', 0);
}

bool MC_DXF::CleanLines()
{
    bool section = false, eof = false;
    std::string_view line;
    Rewind();
    while ((!section || !eof) && NextLine(line, m_ValueScratch)) {
        section = section || line == "SECTION";
        eof = eof || line == "EOF";
    }
    return section && eof;
}

bool MC_DXF::ReadPair()
{
    return NextLine(m_Code, m_CodeScratch) && NextLine(m_Value, m_ValueScratch);
}

bool MC_DXF::BadCode()
{
    // The code's line is the one before the value just read.
    return Fail("The drawing has a group code that is not a number on line %s: \"%s\".",
                {std::to_string(m_LineNo - 1), std::string(m_Code)});
}

bool MC_DXF::CodeOf(int &code) const
{
    const auto r = std::from_chars(m_Code.data(), m_Code.data() + m_Code.size(), code);
    return r.ec == std::errc() && r.ptr == m_Code.data() + m_Code.size();
}

bool MC_DXF::Fits(size_t count)
{
    const MC_LineDraw *into = m_InBlock ? &m_InBlock->store : m_Target;
    if (count + into->PointCount() <= into->PointCap())
        return true;
    m_TooMany = true;
    return false;
}

// Reads the pairs of one entity up to the next code 0, handing each other code to use.
template <class Use> MC_DXF::Stop MC_DXF::ReadEntity(Use &&use)
{
    for (;;) {
        if (!ReadPair())
            return Stop::EndOfData;
        int code = 0;
        if (!CodeOf(code))
            return Stop::BadCode;
        if (code == 0)
            return Stop::AtEntity;
        if (code == 8)
            m_Layer = std::string(m_Value);
        else if (code == 67)
            m_Paper = m_Value == "1";
        if (!use(code))
            return m_Refused ? Stop::Refused : Stop::EndOfData;
    }
}

MC_DXF::Stop MC_DXF::ReadFields(std::initializer_list<Field> fields, bool &ok)
{
    ok = true;
    return ReadEntity([&](int code) {
        for (const Field &f : fields)
            if (f.code == code) {
                if (!f.coordinate)
                    ok = Number(m_Value, *f.value) && ok;
                else if (!Coordinate(*f.value))
                    return false;
            }
        return true;
    });
}

MC_DXF::Stop MC_DXF::ReadLine()
{
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool ok = true;
    const Stop stop = ReadFields({{10, &x1, true}, {20, &y1, true}, {11, &x2, true}, {21, &y2, true}}, ok);
    MC_LineDraw *out = Out();
    if (stop != Stop::BadCode && stop != Stop::Refused && ok && out)
        out->AddLine(x1, y1, x2, y2);
    return stop;
}

MC_DXF::Stop MC_DXF::ReadPolyline(bool classic)
{
    // A classic POLYLINE's own 10/20 is a placeholder and its vertices come in VERTEX records, whose
    // 70 are vertex flags; the entity's own 70 says whether it is closed. A bulge (42) belongs to
    // the vertex before it and bends the segment that starts there. A polyface mesh (own flag 64)
    // lists its points first, then face records (vertex flag 128 without 64) that name up to four
    // of them (71-74, from 1; negative where the edge that starts there is hidden). A polygon mesh
    // (own flag 16) is a grid of M (own 71) rows of N (own 72) points, closed in M by flag 1 and
    // in N by flag 32.
    std::vector<_LINEPOINT> vertices;
    std::vector<double> bulges;
    std::vector<std::array<int, 4>> faces;
    double x = 0, flags = 0, nx = 0, ny = 0, extrusionZ = 1, elevation = 0, vertexFlags = 0, rows = 0, columns = 0;
    std::array<double, 4> face{};
    size_t vertexFrom = 0; // the vertices before the current VERTEX record
    bool ok = true, inVertex = !classic;
    const auto polyface = [&] { return (static_cast<int64_t>(flags) & 64) != 0; };
    const auto endVertex = [&] {
        const int64_t f = static_cast<int64_t>(vertexFlags);
        if (!inVertex || !classic || !polyface() || (f & 128) == 0 || (f & 64) != 0)
            return;
        // A face record: its own point is no vertex.
        vertices.resize(std::min(vertices.size(), vertexFrom));
        bulges.resize(vertices.size());
        std::array<int, 4> named{};
        for (size_t i = 0; i < 4; ++i)
            named[i] = std::fabs(face[i]) <= 1e9 ? static_cast<int>(face[i]) : 0;
        faces.push_back(named);
    };
    Stop stop;
    for (;;) {
        if (!ReadPair()) {
            endVertex();
            stop = Stop::EndOfData;
            break;
        }
        int code = 0;
        if (!CodeOf(code))
            return Stop::BadCode;
        if (code == 0) {
            endVertex();
            if (classic && m_Value == "VERTEX") {
                inVertex = true;
                vertexFlags = 0;
                face = {};
                vertexFrom = vertices.size();
                continue;
            }
            stop = Stop::AtEntity;
            break;
        }
        const bool own = !(classic && inVertex);
        double v = 0;
        if (code == 10) {
            if (!Coordinate(x))
                return Stop::Refused;
        } else if (code == 20) {
            if (!Coordinate(v))
                return Stop::Refused;
            if (inVertex) {
                if (!Fits(vertices.size() + 1))
                    return Stop::EndOfData;
                vertices.push_back({x, v});
                bulges.push_back(0);
            }
        } else if (code == 42 && inVertex && !vertices.empty()) {
            if (!Number(m_Value, bulges.back()))
                bulges.back() = 0;
        } else if (code == 70 && own) {
            ok = Number(m_Value, flags) && ok;
        } else if (code == 70) {
            if (!Number(m_Value, vertexFlags))
                vertexFlags = 0;
        } else if ((code == 71 || code == 72) && own) {
            ok = Number(m_Value, code == 71 ? rows : columns) && ok;
        } else if (code >= 71 && code <= 74 && !own) {
            if (!Number(m_Value, face[code - 71]))
                face[code - 71] = 0;
        } else if ((code == 210 || code == 220 || code == 230) && own) {
            ok = Number(m_Value, code == 210 ? nx : code == 220 ? ny : extrusionZ) && ok;
        } else if (code == (classic ? 30 : 38) && own) {
            ok = Number(m_Value, elevation) && ok;
        } else if (code == 8 && own) {
            m_Layer = std::string(m_Value);
        } else if (code == 67 && own) {
            m_Paper = m_Value == "1";
        }
    }
    MC_LineDraw *out = Out();
    if (!ok || vertices.size() < 2 || !out)
        return stop;
    if (classic && polyface()) {
        AddFaceEdges(*out, vertices, faces);
        return stop;
    }
    const int64_t kind = static_cast<int64_t>(flags);
    if (classic && (kind & 16)) {
        // Its grid lines, each an edge between neighbours.
        if (!(rows >= 1 && columns >= 1 && rows * columns <= static_cast<double>(vertices.size())))
            return stop;
        const int m = static_cast<int>(rows), n = static_cast<int>(columns);
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) {
                const int at = i * n + j + 1;
                if (j + 1 < n || ((kind & 32) && n > 2))
                    faces.push_back({at, i * n + (j + 1) % n + 1, 0, 0});
                if (i + 1 < m || ((kind & 1) && m > 2))
                    faces.push_back({at, ((i + 1) % m) * n + j + 1, 0, 0});
            }
        AddFaceEdges(*out, vertices, faces);
        return stop;
    }
    // 3-D polylines and meshes give their points in drawing coordinates; the others in their plane.
    Placement seen;
    const bool drawingCoordinates = classic && (static_cast<int64_t>(flags) & (8 | 16));
    if (!drawingCoordinates && (nx != 0 || ny != 0))
        seen = FromAbove(nx, ny, extrusionZ, elevation);
    else if (!drawingCoordinates && extrusionZ < 0)
        seen.a = -1; // seen from below the plane's X axis is the drawing's -X
    AddPolyline(*out, vertices, bulges, static_cast<int64_t>(flags) & 1, seen);
    return stop;
}

void MC_DXF::AddFaceEdges(MC_LineDraw &out, const std::vector<_LINEPOINT> &vertices,
                          const std::vector<std::array<int, 4>> &faces)
{
    // Seen from above faces that share an edge, or lie over each other, show one line: each is
    // burned once, and an edge seen end-on (a point) not at all.
    std::set<std::array<double, 4>> burned;
    for (const std::array<int, 4> &face : faces) {
        const size_t corners = face[3] != 0 ? 4 : 3;
        for (size_t i = 0; i < corners; ++i) {
            const int from = face[i], to = face[(i + 1) % corners];
            const size_t a = static_cast<size_t>(std::abs(from)), b = static_cast<size_t>(std::abs(to));
            if (from < 0 || a == 0 || b == 0 || a > vertices.size() || b > vertices.size())
                continue;
            _LINEPOINT p = vertices[a - 1], q = vertices[b - 1];
            if (p.x == q.x && p.y == q.y)
                continue;
            if (std::tie(q.x, q.y) < std::tie(p.x, p.y))
                std::swap(p, q);
            if (burned.insert({p.x, p.y, q.x, q.y}).second)
                out.AddLine(p.x, p.y, q.x, q.y);
        }
    }
}

void MC_DXF::AddPolyline(MC_LineDraw &out, const std::vector<_LINEPOINT> &vertices, const std::vector<double> &bulges,
                         bool closed, const Placement &seen)
{
    // Bulges are arcs in the plane: it is sampled there and each point placed as it is seen (an arc
    // seen from below turns the other way, one on a tilted plane is a piece of an ellipse).
    auto put = [&](const _LINEPOINT &p) {
        const _LINEPOINT q = seen.Map(p);
        out.LineTo(q.x, q.y);
    };
    auto segment = [&](size_t from, size_t to) {
        if (bulges[from] == 0)
            put(vertices[to]);
        else
            ArcTo(vertices[from], vertices[to], 4 * std::atan(bulges[from]), put);
    };
    const size_t n = vertices.size();
    put(vertices[0]);
    for (size_t i = 1; i < n; ++i)
        segment(i - 1, i);
    // Two vertices closed by straight segments would only run back; with a bulge they are a shape.
    if (closed && (n > 2 || bulges[0] != 0 || bulges[1] != 0))
        segment(n - 1, 0);
    out.EndPolyline();
}

MC_DXF::Stop MC_DXF::ReadArc(bool circle)
{
    double cx = 0, cy = 0, cz = 0, r = 0, start = 0, end = 0, nx = 0, ny = 0, extrusionZ = 1;
    bool ok = true;
    const Stop stop = ReadFields({{10, &cx, true}, {20, &cy, true}, {30, &cz}, {40, &r, true}, {50, &start}, {51, &end},
                                  {210, &nx}, {220, &ny}, {230, &extrusionZ}},
                                 ok);
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok)
        return stop;
    if (nx != 0 || ny != 0) {
        // A tilted plane: the arc in its plane, as seen from above.
        MC_LineDraw flat;
        flat.AddArc(cx, cy, r, start, end);
        MC_LineDraw *out = Out();
        if (!out || flat.Raw().empty())
            return stop;
        const Placement seen = FromAbove(nx, ny, extrusionZ, cz);
        for (const _LINEPOINT &p : flat.Raw()[0]) {
            const _LINEPOINT q = seen.Map(p);
            out->LineTo(q.x, q.y);
        }
        out->EndPolyline();
        return stop;
    }
    if (extrusionZ < 0) {
        // Seen from below: the plane's X axis is the drawing's -X, so the centre and the angles
        // mirror about the Y axis, and the arc's direction turns.
        cx = -cx;
        if (!circle && !(start == 0 && end == 0)) {
            const double s = std::fmod(std::fmod(180 - (end == 0 ? 360 : end), 360) + 360, 360);
            double e = std::fmod(std::fmod(180 - start, 360) + 360, 360);
            if (e == 0)
                e = 360; // an end of 0 would read as a full turn
            start = s;
            end = e;
        }
    }
    if (MC_LineDraw *out = Out())
        out->AddArc(cx, cy, r, start, end);
    return stop;
}

MC_DXF::Stop MC_DXF::ReadEllipse()
{
    double cx = 0, cy = 0, mx = 0, my = 0, mz = 0, ratio = 1, start = 0, end = 2.0, nx = 0, ny = 0, extrusionZ = 1;
    bool ok = true;
    const Stop stop = ReadFields({{10, &cx, true}, {20, &cy, true}, {11, &mx, true}, {21, &my, true}, {31, &mz},
                                  {40, &ratio}, {41, &start}, {42, &end}, {210, &nx}, {220, &ny}, {230, &extrusionZ}},
                                 ok);
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok)
        return stop;
    if (nx != 0 || ny != 0) {
        // A tilted plane: the minor axis is the normal crossed with the major axis, times the
        // ratio; seen from above both axes lose their Z and need no longer be at right angles, so
        // the ellipse is sampled on a unit circle and placed by them.
        const double length = Length(nx, ny, extrusionZ);
        const double ux = nx / length, uy = ny / length, uz = extrusionZ / length;
        MC_LineDraw *out = Out();
        if (!out || (mx == 0 && my == 0 && mz == 0))
            return stop;
        MC_LineDraw flat;
        flat.AddEllipse(0, 0, 1, 0, 1, start, end);
        if (flat.Raw().empty())
            return stop;
        Placement seen;
        seen.a = mx;
        seen.c = my;
        seen.b = ratio * (uy * mz - uz * my);
        seen.d = ratio * (uz * mx - ux * mz);
        seen.e = cx;
        seen.f = cy;
        for (const _LINEPOINT &p : flat.Raw()[0]) {
            const _LINEPOINT q = seen.Map(p);
            out->LineTo(q.x, q.y);
        }
        out->EndPolyline();
        return stop;
    }
    // The centre and the major axis are given in drawing coordinates; seen from below only the
    // minor axis turns round.
    if (extrusionZ < 0)
        ratio = -ratio;
    if (MC_LineDraw *out = Out())
        out->AddEllipse(cx, cy, mx, my, ratio, start, end);
    return stop;
}

MC_DXF::Stop MC_DXF::ReadSpline()
{
    // Control points (10/20) with knots (40) and weights (41), or else fit points (11/21) with the
    // start and end tangents (12/22, 13/23).
    double degree = 1, x = 0, fitX = 0;
    std::vector<double> knots, weights;
    std::vector<_LINEPOINT> points, fits;
    _LINEPOINT tangents[2];
    bool hasTangent[2] = {false, false};
    bool ok = true;
    const Stop stop = ReadEntity([&](int code) {
        double v = 0;
        if (code == 71) {
            ok = Number(m_Value, degree) && ok;
        } else if (code == 10 || code == 11) {
            if (!Coordinate(code == 10 ? x : fitX))
                return false;
        } else if (code == 20 || code == 21) {
            if (!Coordinate(v))
                return false;
            std::vector<_LINEPOINT> &into = code == 20 ? points : fits;
            if (!Fits(points.size() + fits.size() + 1))
                return false;
            into.push_back({code == 20 ? x : fitX, v});
        } else if (code == 40 || code == 41) {
            ok = Number(m_Value, v) && ok;
            std::vector<double> &into = code == 40 ? knots : weights;
            if (!Fits(knots.size() + weights.size() + 1))
                return false;
            into.push_back(v);
        } else if (code == 12 || code == 13) {
            ok = Number(m_Value, tangents[code - 12].x) && ok;
        } else if (code == 22 || code == 23) {
            ok = Number(m_Value, tangents[code - 22].y) && ok;
            hasTangent[code - 22] = true;
        }
        return true;
    });
    MC_LineDraw *out = Out();
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok || m_TooMany || !out)
        return stop;
    if (!points.empty() || fits.size() < 2) {
        out->AddSpline(degree >= 0 && degree <= 1000 ? static_cast<int>(degree) : -1, knots, points, weights);
        return stop;
    }
    const _LINEPOINT *ends[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        const double length = std::hypot(tangents[i].x, tangents[i].y);
        if (hasTangent[i] && length > 0 && std::isfinite(length)) {
            tangents[i] = {tangents[i].x / length, tangents[i].y / length};
            ends[i] = &tangents[i];
        }
    }
    for (const _LINEPOINT &p : FitSpline(fits, ends[0], ends[1]))
        out->LineTo(p.x, p.y);
    out->EndPolyline();
    return stop;
}

MC_DXF::Stop MC_DXF::ReadLayer()
{
    std::string name;
    double colour = 0, flags = 0;
    bool ok = true;
    const Stop stop = ReadEntity([&](int code) {
        if (code == 2)
            name = Upper(m_Value);
        else if (code == 62)
            ok = Number(m_Value, colour) && ok;
        else if (code == 70)
            ok = Number(m_Value, flags) && ok;
        return true;
    });
    if (ok && !name.empty()) {
        const int state = (static_cast<int64_t>(flags) & 1) ? 2 : (colour < 0 ? 1 : 0);
        if (state)
            m_LayerState[name] = state;
        else
            m_LayerState.erase(name);
    }
    return stop;
}

MC_DXF::Stop MC_DXF::ReadBlock()
{
    std::string name;
    double bx = 0, by = 0;
    const Stop stop = ReadEntity([&](int code) {
        if (code == 2)
            name = Upper(m_Value);
        else if (code == 10)
            return Coordinate(bx);
        else if (code == 20)
            return Coordinate(by);
        return true;
    });
    if (stop == Stop::BadCode || stop == Stop::Refused)
        return stop;
    std::unique_ptr<Block> &block = m_Blocks[name];
    block = std::make_unique<Block>();
    block->name = name;
    block->base = {bx, by};
    // Block definitions share the points left to the drawing.
    const uint64_t held = m_Target->PointCount() + m_BlockPoints;
    block->store.SetPointCap(held < m_Target->PointCap() ? m_Target->PointCap() - held : 0);
    m_InBlock = block.get();
    ++m_BlockChanges; // a block of this name may have been replaced
    return stop;
}

MC_DXF::Stop MC_DXF::ReadInsert()
{
    Insert insert;
    bool ok = true;
    const Stop stop = ReadEntity([&](int code) {
        switch (code) {
        case 2: insert.block = Upper(m_Value); break;
        case 10: return Coordinate(insert.x);
        case 20: return Coordinate(insert.y);
        case 30: ok = Number(m_Value, insert.z) && ok; break;
        case 210: ok = Number(m_Value, insert.nx) && ok; break;
        case 220: ok = Number(m_Value, insert.ny) && ok; break;
        case 41: ok = Number(m_Value, insert.scaleX) && ok; break;
        case 42: ok = Number(m_Value, insert.scaleY) && ok; break;
        case 50: ok = Number(m_Value, insert.rotation) && ok; break;
        case 70: ok = Number(m_Value, insert.columns) && ok; break;
        case 71: ok = Number(m_Value, insert.rows) && ok; break;
        case 44: ok = Number(m_Value, insert.columnSpacing) && ok; break;
        case 45: ok = Number(m_Value, insert.rowSpacing) && ok; break;
        case 230: ok = Number(m_Value, insert.extrusionZ) && ok; break;
        default: break;
        }
        return true;
    });
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok)
        return stop;
    insert.layer = m_Layer;
    // A grid of one spacing 0 places its copies on one spot; one is enough.
    insert.columns = insert.columnSpacing == 0 ? 1 : std::floor(std::clamp(insert.columns, 1.0, 1e9));
    insert.rows = insert.rowSpacing == 0 ? 1 : std::floor(std::clamp(insert.rows, 1.0, 1e9));
    if (m_InBlock) {
        m_InBlock->inserts.push_back(std::move(insert));
        ++m_BlockChanges;
    } else if (!m_Paper && !PlaceInsert(insert))
        return Stop::Refused;
    return stop;
}

MC_DXF::Placement MC_DXF::FromAbove(double nx, double ny, double nz, double elevation)
{
    // The plane's own axes by the arbitrary-axis rule of the format: X is world Y (or, for a plane
    // not near flat, world Z) crossed with the normal, Y is the normal crossed with X. A point
    // (x, y) of the plane at this elevation lies at x X + y Y + elevation N; seen from above its
    // Z goes.
    const double length = Length(nx, ny, nz);
    nx /= length, ny /= length, nz /= length;
    double ax, ay, az;
    if (std::fabs(nx) < 1.0 / 64 && std::fabs(ny) < 1.0 / 64)
        ax = nz, ay = 0, az = -nx; // (0, 1, 0) x N
    else
        ax = -ny, ay = nx, az = 0; // (0, 0, 1) x N
    const double a = std::sqrt(ax * ax + ay * ay + az * az);
    ax /= a, ay /= a, az /= a;
    const double bx = ny * az - nz * ay, by = nz * ax - nx * az;
    Placement p;
    p.a = ax;
    p.b = bx;
    p.c = ay;
    p.d = by;
    p.e = elevation * nx;
    p.f = elevation * ny;
    return p;
}

MC_DXF::Placement MC_DXF::Placement::Then(const Placement &o) const
{
    return {o.a * a + o.b * c, o.a * b + o.b * d, o.c * a + o.d * c,
            o.c * b + o.d * d, o.a * e + o.b * f + o.e, o.c * e + o.d * f + o.f};
}

MC_DXF::Placement MC_DXF::Insert::At(double column, double row, const _LINEPOINT &base) const
{
    // Scaled, then turned, about the block's base point, which lands on the insert's point; the
    // grid turns with the insert but is not scaled. All in the insert's plane, which seen from
    // below mirrors X and on a tilted plane is seen from above.
    const double turn = rotation * M_PI / 180, cs = std::cos(turn), sn = std::sin(turn);
    const double ox = column * columnSpacing, oy = row * rowSpacing;
    Placement p;
    p.a = cs * scaleX;
    p.b = -sn * scaleY;
    p.c = sn * scaleX;
    p.d = cs * scaleY;
    p.e = x + cs * ox - sn * oy - (p.a * base.x + p.b * base.y);
    p.f = y + sn * ox + cs * oy - (p.c * base.x + p.d * base.y);
    if (nx != 0 || ny != 0)
        return p.Then(FromAbove(nx, ny, extrusionZ, z));
    if (extrusionZ < 0) {
        p.a = -p.a;
        p.b = -p.b;
        p.e = -p.e;
    }
    return p;
}

MC_DXF::Block *MC_DXF::FindBlock(const std::string &name)
{
    const auto it = m_Blocks.find(name);
    return it == m_Blocks.end() ? nullptr : it->second.get();
}

bool MC_DXF::Hidden(const std::string &layer, bool frozenOnly) const
{
    if (m_LayerState.empty())
        return false;
    const auto it = m_LayerState.find(Upper(layer));
    return it != m_LayerState.end() && (it->second == 2 || !frozenOnly);
}

void MC_DXF::Refresh(Block &block)
{
    if (block.knownAt == m_BlockChanges)
        return;
    block.knownAt = m_BlockChanges;
    block.checkedDepth = 0;
    block.points = UINT64_MAX;
}

bool MC_DXF::CheckNesting(Block &block, int depth)
{
    Refresh(block);
    if (depth > kMaxNesting) {
        m_Refused = true;
        return Fail("The drawing places its blocks more than 16 deep, at block \"%s\".", {block.name});
    }
    if (depth <= block.checkedDepth)
        return true;
    for (const Insert &insert : block.inserts)
        if (Block *inner = FindBlock(insert.block))
            if (!CheckNesting(*inner, depth + 1))
                return false;
    block.checkedDepth = depth;
    return true;
}

uint64_t MC_DXF::CountPoints(Block &block)
{
    // Nesting is checked before, so this ends; counts stop past the cap.
    Refresh(block);
    if (block.points != UINT64_MAX)
        return block.points;
    const uint64_t over = static_cast<uint64_t>(m_Target->PointCap()) + 1;
    uint64_t points = block.store.PointCount();
    for (const Insert &insert : block.inserts) {
        Block *inner = FindBlock(insert.block);
        if (!inner)
            continue;
        const double copies = insert.columns * insert.rows * static_cast<double>(CountPoints(*inner));
        points = copies >= static_cast<double>(over - points) ? over : points + static_cast<uint64_t>(copies);
    }
    block.points = std::min(points, over);
    return block.points;
}

bool MC_DXF::PlaceInsert(const Insert &insert)
{
    Block *block = FindBlock(insert.block);
    if (!block || Hidden(insert.layer, true))
        return true;
    if (!CheckNesting(*block, 1))
        return false;
    if (CountPoints(*block) == 0)
        return true; // however many copies of nothing
    const double copies = insert.columns * insert.rows * static_cast<double>(CountPoints(*block));
    if (copies > static_cast<double>(m_Target->PointCap() - std::min(m_Target->PointCap(), m_Target->PointCount()))) {
        m_TooMany = true;
        return false;
    }
    for (double column = 0; column < insert.columns; ++column)
        for (double row = 0; row < insert.rows; ++row)
            if (!PlaceBlock(*block, insert.At(column, row, block->base), insert.layer))
                return false;
    return true;
}

bool MC_DXF::PlaceBlock(Block &block, const Placement &placement, const std::string &layer)
{
    // Entities on layer "0" take the layer of the INSERT that places them.
    const std::vector<MC_Polyline> &raw = block.store.Raw();
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string &own = block.layers[i] == kLayerZero ? layer : block.layers[i];
        if (Hidden(own))
            continue;
        for (const _LINEPOINT &p : raw[i]) {
            const _LINEPOINT q = placement.Map(p);
            if (!(std::fabs(q.x) <= kMaxCoordinate && std::fabs(q.y) <= kMaxCoordinate)) {
                m_Refused = true;
                return Fail("The drawing places its block \"%s\" beyond 1,000,000 mm.", {block.name});
            }
            m_Target->AddPoint(q.x, q.y);
        }
        m_Target->EndPolyline();
        if (m_Target->Overflowed()) {
            m_TooMany = true;
            return false;
        }
    }
    for (const Insert &insert : block.inserts) {
        Block *inner = FindBlock(insert.block);
        const std::string &own = insert.layer == kLayerZero ? layer : insert.layer;
        if (!inner || CountPoints(*inner) == 0 || Hidden(own, true))
            continue;
        for (double column = 0; column < insert.columns; ++column)
            for (double row = 0; row < insert.rows; ++row)
                if (!PlaceBlock(*inner, insert.At(column, row, inner->base).Then(placement), own))
                    return false;
    }
    return true;
}

MC_LineDraw *MC_DXF::Out()
{
    if (m_InBlock) {
        ++m_BlockChanges;
        return &m_InBlock->store;
    }
    return m_Paper || Hidden(m_Layer) ? nullptr : m_Target;
}

bool NC_DxfToGCode(const std::string &path, NCLines &gcode, std::string &error, const std::atomic<bool> *stop)
{
    return NC_DxfToGCodeTranslated(
        path, gcode, error, [](const std::string &english) { return english; }, stop);
}

bool NC_DxfToGCodeTranslated(const std::string &path, NCLines &gcode, std::string &error,
                             const std::function<std::string(const std::string &)> &translate,
                             const std::atomic<bool> *stop)
{
    auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    MC_LineDraw store;
    MC_DXF dxf;
    dxf.Cancel = stop;
    if (!dxf.Load(path, store)) {
        error = stopped() ? std::string() : dxf.ErrorText(translate);
        return false;
    }
    if (stopped())
        return false;
    store.OrderPaths();
    if (stopped())
        return false;
    store.RemoveClosePoints();
    return MC_GDraw::LineDrawToGCode(store, gcode, stop);
}
