#pragma once
// Reads the 2-D geometry of an ASCII DXF drawing into a polyline store: lines, light-weight and
// classic polylines, arcs and circles, ellipses and splines. Every other entity, every table and
// every Z value is passed over. The file is read into one buffer and walked line by line as group
// code / value pairs; numbers are read without the locale.

#include "MC_LineDraw.h"
#include "NCLines.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class MC_DXF {
public:
    // Larger files are refused before they are read.
    static constexpr uint64_t kMaxFileBytes = 200'000'000;

    // Beyond this a coordinate or radius is no drawing a laser can burn.
    static constexpr double kMaxCoordinate = 1'000'000;

    // Adds the drawing's polylines to target. False, with ErrorText(), when the file cannot be read,
    // is too large, is no DXF text (no line "SECTION" or none "EOF"), has a group code that is not a
    // number or a coordinate that is not finite or beyond kMaxCoordinate (naming the line, so the
    // user knows that and where the drawing is damaged), or holds more points than target takes.
    // An entity with another value (angle, knot) that is not finite or is absurdly large is skipped.
    bool Load(const std::string &fileName, MC_LineDraw &target);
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
    // Room left in the target: a list of vertices or control points larger than that is refused
    // before it grows.
    bool Fits(size_t count);

    std::string m_Text;
    size_t m_Pos = 0;
    size_t m_NextCr = 0, m_NextLf = 0; // the next of each at or after m_Pos, or the text's size
    MC_LineDraw *m_Target = nullptr;
    std::string_view m_Code, m_Value;
    size_t m_LineNo = 0;   // lines read so far: the number of the last one
    std::string m_Entity;  // the entity being read
    bool m_Refused = false;
    std::string m_Template;
    std::vector<std::string> m_Values;
    std::string m_CodeScratch, m_ValueScratch;
    bool m_TooMany = false;
    std::string m_Error;
};

// The page's DXF route: the drawing read, chained, thinned and written as G-code lines. False with
// an English error text, or one in the user's language when translate is given.
bool NC_DxfToGCode(const std::string &path, NCLines &gcode, std::string &error);
bool NC_DxfToGCodeTranslated(const std::string &path, NCLines &gcode, std::string &error,
                             const std::function<std::string(const std::string &)> &translate);
