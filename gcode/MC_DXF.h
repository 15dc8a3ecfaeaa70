#pragma once
// Reads the 2-D geometry of an ASCII DXF drawing into a polyline store as a CAD program shows its
// model from above: lines, light-weight and classic polylines (bulges as arcs), the edges of
// polyface and polygon meshes, arcs, circles and ellipses (on a tilted plane as they look), splines,
// and the blocks that INSERTs place. Paper space, layers that are off or frozen, blocks
// that nothing inserts, other entities and every Z value are passed over. The file is read into one
// buffer and walked line by line as group code / value pairs; numbers are read without the locale.

#include "MC_LineDraw.h"
#include "NCLines.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class MC_DXF {
public:
    // Larger files are refused before they are read.
    static constexpr uint64_t kMaxFileBytes = 200'000'000;

    // Beyond this a coordinate or radius is no drawing a laser can burn.
    static constexpr double kMaxCoordinate = 1'000'000;
    // Blocks placed inside blocks deeper than this are refused: deeper is a loop or damage.
    static constexpr int kMaxNesting = 16;

    // Adds the drawing's polylines to target. False, with ErrorText(), when the file cannot be read,
    // is too large, is no DXF text (no line "SECTION" or none "EOF"), has a group code that is not a
    // number or a coordinate that is "nan", infinite or beyond kMaxCoordinate (naming the line, so
    // the user knows that and where the drawing is damaged), draws an entity whose points reach
    // beyond kMaxCoordinate (an arc by what it burns, not by its whole circle; naming the entity's
    // line), or holds more points than target takes; also when its blocks nest deeper than
    // kMaxNesting, would place more points than target takes (both found before the placed points
    // are made) or place geometry beyond kMaxCoordinate.
    // An entity with another value (angle, knot) that is not finite or is absurdly large is skipped.
    // Also false, with no error text, soon after Cancel turns true.
    bool Load(const std::string &fileName, MC_LineDraw &target);
    const std::atomic<bool> *Cancel = nullptr;
    // English, with its values filled in.
    const std::string &ErrorText() const { return m_Error; }
    // The error in the user's language: the English template translated, then its values filled in.
    std::string ErrorText(const std::function<std::string(const std::string &)> &translate) const;

private:
    enum class Stop { AtEntity, EndOfData, BadCode, Refused };

    bool Fail(const char *text, std::initializer_list<std::string> values = {});
    // The value of the current pair as a coordinate; false, with the refusal kept, when it is not
    // finite or beyond kMaxCoordinate.
    bool Coordinate(double &value);
    size_t Find(char c, size_t from) const; // the text's size when there is none
    void Rewind();
    bool CleanLines();
    bool NextLine(std::string_view &line, std::string &scratch);
    bool ReadPair();
    bool CodeOf(int &code) const;
    bool BadCode(); // refuses the drawing at the current pair
    template <class Use> Stop ReadEntity(Use &&use);
    struct Field {
        int code;
        double *value;
        bool coordinate = false;
    };
    // Reads the entity's values of these codes; ok turns false when one is not finite or absurd.
    Stop ReadFields(std::initializer_list<Field> fields, bool &ok);
    Stop ReadLine();
    Stop ReadPolyline(bool classic);
    Stop ReadArc(bool circle);
    Stop ReadEllipse();
    Stop ReadSpline();
    Stop ReadLayer();
    Stop ReadBlock();
    Stop ReadInsert();
    // Room left in the target: a list of vertices or control points larger than that is refused
    // before it grows.
    bool Fits(size_t count);
    // Where the entity just read goes: the block being defined, the drawing, or nowhere when it is
    // in paper space or on a hidden layer.
    MC_LineDraw *Out();
    struct Placement;
    // A polyline with bulges, drawn as lines and arcs in its plane and placed as seen from above.
    void AddPolyline(MC_LineDraw &out, const std::vector<_LINEPOINT> &vertices, const std::vector<double> &bulges,
                     bool closed, const Placement &seen);
    // The visible edges of a mesh's faces (vertex numbers from 1, negative: hidden edge; a face of
    // two is one edge).
    void AddFaceEdges(MC_LineDraw &out, const std::vector<_LINEPOINT> &vertices,
                      const std::vector<std::array<int, 4>> &faces);

    // An affine map: x' = a x + b y + e, y' = c x + d y + f.
    struct Placement {
        double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
        _LINEPOINT Map(const _LINEPOINT &p) const { return {a * p.x + b * p.y + e, c * p.x + d * p.y + f}; }
        Placement Then(const Placement &outer) const;
    };
    // Points of a plane with this normal (not unit, not 0), at this elevation, as seen from above.
    static Placement FromAbove(double nx, double ny, double nz, double elevation);
    struct Insert {
        std::string block, layer;
        double x = 0, y = 0, z = 0, scaleX = 1, scaleY = 1, rotation = 0, nx = 0, ny = 0, extrusionZ = 1;
        double columns = 1, rows = 1, columnSpacing = 0, rowSpacing = 0;
        Placement At(double column, double row, const _LINEPOINT &base) const;
    };
    struct Block {
        std::string name;
        _LINEPOINT base;
        MC_LineDraw store;               // its own entities in block coordinates
        std::vector<std::string> layers; // the layer of each of the store's polylines
        std::vector<Insert> inserts;
        int checkedDepth = 0;            // its nesting is known to fit when placed at this depth or less
        uint64_t points = UINT64_MAX;    // points of one placement, counted once
        uint64_t knownAt = 0;            // m_BlockChanges when checkedDepth and points were found
    };
    Block *FindBlock(const std::string &name);
    // What is known of the block's nesting and points is forgotten once any block has changed since.
    void Refresh(Block &block);
    // The layer is off or frozen (only frozen hides a whole INSERT).
    bool Hidden(const std::string &layer, bool frozenOnly = false) const;
    // Refuses a nesting deeper than kMaxNesting, naming the block too deep.
    bool CheckNesting(Block &block, int depth);
    // The points one placement of the block makes, hidden layers included; at most the cap + 1.
    uint64_t CountPoints(Block &block);
    // Places an INSERT of the drawing, refusing it before any point when it would make too many.
    bool PlaceInsert(const Insert &insert);
    bool PlaceBlock(Block &block, const Placement &placement, const std::string &layer);

    std::string m_Text;
    size_t m_Pos = 0;
    size_t m_NextCr = 0, m_NextLf = 0; // the next of each at or after m_Pos, or the text's size
    MC_LineDraw *m_Target = nullptr;
    std::string_view m_Code, m_Value;
    size_t m_LineNo = 0;   // lines read so far: the number of the last one
    std::string m_Entity;  // the entity being read
    size_t m_EntityLine = 0; // the line of its name
    std::string m_Layer;   // of the entity being read
    bool m_Paper = false;  // the entity lies in paper space
    std::string m_Section;
    std::map<std::string, int> m_LayerState; // upper-case name: 1 off, 2 frozen
    std::map<std::string, std::unique_ptr<Block>> m_Blocks; // by upper-case name
    Block *m_InBlock = nullptr;
    uint64_t m_BlockPoints = 0; // points held by the blocks defined so far
    // Counts the entities and INSERTs read into blocks: a placement made between blocks must not
    // leave what it found of them to a later one, when a block it names may have grown (a loop).
    uint64_t m_BlockChanges = 0;
    bool m_Refused = false;
    std::string m_Template;
    std::vector<std::string> m_Values;
    std::string m_CodeScratch, m_ValueScratch;
    bool m_TooMany = false;
    std::string m_Error;
};

// The page's DXF route: the drawing read, chained, thinned and written as G-code lines. False with
// an English error text, or one in the user's language when translate is given. stop: false soon
// after it turns true (the error text says nothing then); the G-code is left half made.
bool NC_DxfToGCode(const std::string &path, NCLines &gcode, std::string &error,
                   const std::atomic<bool> *stop = nullptr);
bool NC_DxfToGCodeTranslated(const std::string &path, NCLines &gcode, std::string &error,
                             const std::function<std::string(const std::string &)> &translate,
                             const std::atomic<bool> *stop = nullptr);
