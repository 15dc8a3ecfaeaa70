#pragma once
// Reads the 2-D geometry of an ASCII DXF drawing into a polyline store: lines, light-weight and
// classic polylines, arcs and circles, ellipses and splines. Every other entity, every table and
// every Z value is passed over. The file is read into one buffer and walked line by line as group
// code / value pairs; numbers are read without the locale.

#include "MC_LineDraw.h"
#include "NCLines.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class MC_DXF {
public:
    // Larger files are refused before they are read.
    static constexpr uint64_t kMaxFileBytes = 200'000'000;

    // Adds the drawing's polylines to target. False, with ErrorText(), when the file cannot be read,
    // is too large, is no DXF text (no line "SECTION" or none "EOF"), or holds more points than
    // target takes. A group code that is not a number ends the reading and keeps what was read; an
    // entity with a value that is not finite or is absurdly large is skipped.
    bool Load(const std::string &fileName, MC_LineDraw &target);
    // English, for the translator.
    const std::string &ErrorText() const { return m_Error; }

private:
    enum class Stop { AtEntity, EndOfData, BadCode };

    bool Fail(const char *text);
    size_t Find(char c, size_t from) const; // the text's size when there is none
    void Rewind();
    bool CleanLines();
    bool NextLine(std::string_view &line, std::string &scratch);
    bool ReadPair();
    bool CodeOf(int &code) const;
    template <class Use> Stop ReadEntity(Use &&use);
    struct Field {
        int code;
        double *value;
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
    std::string m_CodeScratch, m_ValueScratch;
    bool m_TooMany = false;
    std::string m_Error;
};

// The page's DXF route: the drawing read, chained, thinned and written as G-code lines. False with
// an English error text.
bool NC_DxfToGCode(const std::string &path, NCLines &gcode, std::string &error);
