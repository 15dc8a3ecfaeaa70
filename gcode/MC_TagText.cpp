#include "MC_TagText.h"

#include "MC_MyFont.h"
#include "MC_TagJob.h"
#include "MC_TrueType.h"
#include "XF_Text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace {

// The reference characters: an ideograph that fills its square, and the capital.
constexpr char32_t kIdeograph = U'\u56FD';
constexpr char32_t kCapital = U'H';

// Ideographs, kana, hangul and the full-width forms: sized by the ideograph.
bool IsWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The stroke font's "H" at the tag's size: its bottom (the baseline) and top in mm above the line.
void CapitalOf(const MC_MyFont &font, double size, double &bottom, double &top)
{
    double penX = 0;
    const std::string gcode = font.GlyphToGCode("H", size, 0, penX);
    bool any = false;
    for (size_t at = gcode.find(" Y"); at != std::string::npos; at = gcode.find(" Y", at + 1)) {
        const double y = XF_ToFloat(std::string_view(gcode).substr(at + 2), 0.0);
        bottom = any ? std::min(bottom, y) : y;
        top = any ? std::max(top, y) : y;
        any = true;
    }
    if (!any || top <= bottom) {
        // A font of the user's without a usable "H": capitals of seven tenths of the line.
        bottom = 0;
        top = 0.7 * size;
    }
}

// The installed faces that draw what the stroke font cannot, each opened once a tag.
class FaceSet {
public:
    struct Face {
        MC_TrueTypeFace face;
        // The reference's ink in pixels, per kind (0 narrow, 1 wide); top <= bottom until measured.
        int bottom[2] = {0, 0}, top[2] = {0, 0};
        bool measured[2] = {false, false};
    };

    // The face that has c, or null.
    Face *For(char32_t c)
    {
        if (const auto known = m_ByChar.find(c); known != m_ByChar.end())
            return known->second;
        Face *found = nullptr;
        std::string file, family;
        int index = 0;
        if (NC_FindFaceFor(std::u32string(1, c), {}, file, index, family)) {
            std::unique_ptr<Face> &face = m_ByFile[file + "#" + std::to_string(index)];
            if (!face) {
                face = std::make_unique<Face>();
                face->face.OpenFile(file, index);
            }
            if (face->face.IsOpen())
                found = face.get();
        }
        m_ByChar[c] = found;
        return found;
    }

    // The ink of the character that sets the size of c: the ideograph for a wide character,
    // else the capital; the face's ascent when it has neither.
    static void Reference(Face &f, char32_t c, int &bottom, int &top)
    {
        const int kind = IsWide(c) ? 1 : 0;
        if (!f.measured[kind]) {
            f.measured[kind] = true;
            const bool ideograph = kind == 1 && f.face.HasChar(kIdeograph) &&
                                   f.face.InkRange(kIdeograph, f.bottom[kind], f.top[kind]);
            if (!ideograph && !(f.face.HasChar(kCapital) && f.face.InkRange(kCapital, f.bottom[kind], f.top[kind]))) {
                f.bottom[kind] = 0;
                f.top[kind] = std::max(f.face.Ascent(), 1);
            }
        }
        bottom = f.bottom[kind];
        top = f.top[kind];
    }

private:
    std::map<char32_t, Face *> m_ByChar;
    std::map<std::string, std::unique_ptr<Face>> m_ByFile;
};

} // namespace

MC_TagGCode TagTextToGCode(const MC_MyFont &font, std::string_view utf8, double size)
{
    MC_TagGCode result;
    result.gcode = "M5\r\n";
    int lines = 1;
    for (char c : utf8)
        lines += c == '\n';

    double capBottom = 0, capTop = 0;
    CapitalOf(font, size, capBottom, capTop);
    FaceSet faces;
    double penX = 0;
    int lineIndex = 0;
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = std::min(XF_Utf8Length(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const std::string one(utf8.substr(i, length));
        i += length;
        const std::u32string code = NC_Utf32(one);
        if (code.size() != 1 || (code[0] == 0xFFFD && one != "\xEF\xBF\xBD"))
            continue; // broken UTF-8 draws nothing, as before
        const char32_t c = code[0];
        if (c == U'\n') {
            penX = 0;
            ++lineIndex;
            continue;
        }
        if (c < 0x20 || c == 0x7F)
            continue;
        const int lineNo = lines - 1 - lineIndex;

        // A character of the stroke font (the user's own font file first, when there is one).
        const std::string gbk = TagToGbk(one);
        if (!gbk.empty() && font.FindGlyph(gbk) >= 0) {
            const std::string block = font.GlyphToGCode(gbk, size, lineNo, penX);
            if (!block.empty()) {
                result.gcode += block;
                continue;
            }
        }

        FaceSet::Face *face = faces.For(c);
        if (!face) {
            if (result.missing.find(c) == std::u32string::npos)
                result.missing += c;
            continue;
        }
        face->face.SetPointSize(100);
        int refBottom = 0, refTop = 1;
        FaceSet::Reference(*face, c, refBottom, refTop);
        const double scale = (capTop - capBottom) / (refTop - refBottom);
        const double originY = size * lineNo + capBottom - refBottom * scale;
        std::string block = GlyphOutlineAt(face->face, c, scale, penX, originY);
        const double advance = face->face.Advance(c) * scale;
        if (!std::isfinite(penX + advance))
            continue;
        // Each character's block ends as a stroke-font block does.
        result.gcode += block + "M05\r\n";
        penX += advance;
    }
    return result;
}
