#include "MC_DXF.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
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

} // namespace

// The template with each "%s" replaced by the next value in turn.
std::string FillIn(std::string text, const std::vector<std::string> &values)
{
    size_t at = 0;
    for (const std::string &value : values) {
        at = text.find("%s", at);
        if (at == std::string::npos)
            break;
        text.replace(at, 2, value);
        at += value.size();
    }
    return text;
}

bool MC_DXF::Fail(const char *text, std::initializer_list<std::string> values)
{
    m_Template = text;
    m_Values = values;
    m_Error = FillIn(m_Template, m_Values);
    m_Text = std::string();
    return false;
}

std::string MC_DXF::ErrorText(const std::function<std::string(const std::string &)> &translate) const
{
    return FillIn(translate(m_Template), m_Values);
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
        Fail("The drawing has a coordinate beyond 1,000,000 mm in its %s entity on line %s.",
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
    bool tooLarge = false;
    if (!ReadFileCapped(fileName, kMaxFileBytes, m_Text, tooLarge))
        return Fail(tooLarge ? "This drawing is larger than 200 MB." : "Cannot read the drawing.");
    if (!CleanLines())
        return Fail("This file is not a DXF drawing.");

    Rewind();
    bool have = ReadPair();
    while (have) {
        int code = -1;
        if (!CodeOf(code))
            return BadCode();
        if (code == 0) {
            if (m_Value == "EOF")
                break;
            Stop stop = Stop::AtEntity;
            bool read = true;
            m_Entity = std::string(m_Value);
            if (m_Value == "LINE")
                stop = ReadLine();
            else if (m_Value == "LWPOLYLINE" || m_Value == "POLYLINE")
                stop = ReadPolyline(m_Value == "POLYLINE");
            else if (m_Value == "ARC" || m_Value == "CIRCLE")
                stop = ReadArc(m_Value == "CIRCLE");
            else if (m_Value == "ELLIPSE")
                stop = ReadEllipse();
            else if (m_Value == "SPLINE")
                stop = ReadSpline();
            else
                read = false;
            if (m_TooMany || target.Overflowed())
                return Fail("This drawing has more than 50 million points.");
            if (stop == Stop::BadCode)
                return BadCode();
            if (stop == Stop::Refused)
                return false;
            if (read) {
                // The reader stopped at the next entity's pair, or the reading is over.
                if (stop != Stop::AtEntity)
                    break;
                continue;
            }
        }
        have = ReadPair();
    }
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
    if (count + m_Target->PointCount() <= m_Target->PointCap())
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
    if (stop != Stop::BadCode && stop != Stop::Refused && ok)
        m_Target->AddLine(x1, y1, x2, y2);
    return stop;
}

MC_DXF::Stop MC_DXF::ReadPolyline(bool classic)
{
    // A classic POLYLINE's own 10/20 is a placeholder and its vertices come in VERTEX records, whose
    // 70 are vertex flags; the entity's own 70 says whether it is closed.
    std::vector<_LINEPOINT> vertices;
    double x = 0, flags = 0;
    bool ok = true, inVertex = !classic;
    Stop stop;
    for (;;) {
        if (!ReadPair()) {
            stop = Stop::EndOfData;
            break;
        }
        int code = 0;
        if (!CodeOf(code))
            return Stop::BadCode;
        if (code == 0) {
            if (classic && m_Value == "VERTEX") {
                inVertex = true;
                continue;
            }
            stop = Stop::AtEntity;
            break;
        }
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
            }
        } else if (code == 70 && !(classic && inVertex)) {
            ok = Number(m_Value, flags) && ok;
        }
    }
    if (!ok || vertices.size() < 2)
        return stop;
    for (const _LINEPOINT &p : vertices)
        m_Target->LineTo(p.x, p.y);
    const bool closed = static_cast<int64_t>(flags) & 1;
    if (closed && vertices.size() > 2)
        m_Target->LineTo(vertices.front().x, vertices.front().y);
    m_Target->EndPolyline();
    return stop;
}

MC_DXF::Stop MC_DXF::ReadArc(bool circle)
{
    double cx = 0, cy = 0, r = 0, start = 0, end = 0, extrusionZ = 1;
    bool ok = true;
    const Stop stop =
        ReadFields({{10, &cx, true}, {20, &cy, true}, {40, &r, true}, {50, &start}, {51, &end}, {230, &extrusionZ}}, ok);
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok)
        return stop;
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
    m_Target->AddArc(cx, cy, r, start, end);
    return stop;
}

MC_DXF::Stop MC_DXF::ReadEllipse()
{
    double cx = 0, cy = 0, mx = 0, my = 0, ratio = 1, start = 0, end = 2.0, extrusionZ = 1;
    bool ok = true;
    const Stop stop = ReadFields(
        {{10, &cx, true}, {20, &cy, true}, {11, &mx, true}, {21, &my, true}, {40, &ratio}, {41, &start}, {42, &end},
         {230, &extrusionZ}},
        ok);
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok)
        return stop;
    // The centre and the major axis are given in drawing coordinates; seen from below only the
    // minor axis turns round.
    if (extrusionZ < 0)
        ratio = -ratio;
    m_Target->AddEllipse(cx, cy, mx, my, ratio, start, end);
    return stop;
}

MC_DXF::Stop MC_DXF::ReadSpline()
{
    double degree = 1, x = 0;
    std::vector<double> knots;
    std::vector<_LINEPOINT> points;
    bool ok = true;
    const Stop stop = ReadEntity([&](int code) {
        double v = 0;
        if (code == 71) {
            ok = Number(m_Value, degree) && ok;
        } else if (code == 10) {
            if (!Coordinate(x))
                return false;
        } else if (code == 20) {
            if (!Coordinate(v))
                return false;
            if (!Fits(points.size() + 1))
                return false;
            points.push_back({x, v});
        } else if (code == 40) {
            ok = Number(m_Value, v) && ok;
            if (!Fits(knots.size() + 1))
                return false;
            knots.push_back(v);
        }
        return true;
    });
    if (stop == Stop::BadCode || stop == Stop::Refused || !ok || m_TooMany)
        return stop;
    m_Target->AddSpline(degree >= 0 && degree <= 1000 ? static_cast<int>(degree) : -1, knots, points);
    return stop;
}

bool NC_DxfToGCode(const std::string &path, NCLines &gcode, std::string &error)
{
    return NC_DxfToGCodeTranslated(path, gcode, error, [](const std::string &english) { return english; });
}

bool NC_DxfToGCodeTranslated(const std::string &path, NCLines &gcode, std::string &error,
                             const std::function<std::string(const std::string &)> &translate)
{
    MC_LineDraw store;
    MC_DXF dxf;
    if (!dxf.Load(path, store)) {
        error = dxf.ErrorText(translate);
        return false;
    }
    store.OrderPaths();
    store.RemoveClosePoints();
    return MC_GDraw::LineDrawToGCode(store, gcode);
}
