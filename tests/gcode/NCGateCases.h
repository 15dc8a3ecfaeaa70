#pragma once
// The gate's verdict table: each line with what the gate makes of it, as GRBL 1.1h reads it, and
// the rows GRBL 0.9j reads otherwise. The gate's own test checks the verdicts; the firmware test
// sends the same lines to real GRBL of each version. And the check that the jobs' golden streams
// pass the gate.

#include "NCGate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// The lines a job of the program sent pass the gate exactly as written. "$" lines and the status
// query are the program's own controller commands, outside the gate.
inline void ExpectOwnLinesPass(const std::vector<std::string> &sent)
{
    for (const std::string &made : sent) {
        if (made.empty() || made[0] == '$' || made == "?")
            continue;
        std::string line = made;
        NCLineFault fault;
        EXPECT_EQ(NC_GateLine(line, fault), NCVerdict::Passed) << made;
        EXPECT_EQ(line, made);
    }
}

struct NCGateCase {
    std::string line;
    NCVerdict verdict;
    std::string result; // the line after the gate (Passed, Rewritten, Stripped)
    NCLineFault::Kind kind = NCLineFault::None;
    std::string word = {};
    std::string other = {};
    std::string before = {}; // the move that leaves the tool where the line starts; the origin when empty
};

// The gate's verdict on a row as a load reaches it: the line through the gate, then written out in
// absolute millimetres from where the row's move before left the tool, which judges an arc.
inline NCVerdict NCGateJudge(const NCGateCase &c, NCFirmware firmware, std::string &line, NCLineFault &fault)
{
    NCAbsolute absolute;
    bool changed = false, dropped = false;
    if (!c.before.empty()) {
        std::string before = c.before;
        NCLineFault gate;
        EXPECT_EQ(NC_GateLine(before, gate, nullptr, firmware), NCVerdict::Passed) << c.before;
        EXPECT_TRUE(absolute.Convert(before, changed, dropped, gate)) << c.before;
    }
    line = c.line;
    const NCVerdict verdict = NC_GateLine(line, fault, nullptr, firmware);
    if (verdict == NCVerdict::Refused || verdict == NCVerdict::Dropped)
        return verdict;
    std::string absolute_ = line; // the table's result is the gate's line, before it is written out
    return absolute.Convert(absolute_, changed, dropped, fault) ? verdict : NCVerdict::Refused;
}

inline std::vector<NCGateCase> NCGateCases()
{
    using V = NCVerdict;
    using K = NCLineFault::Kind;
    const std::string comment178 = "(Created from file: /home/user/" + std::string(146, 'd') + ")";
    std::string packed = "G1";
    for (int i = 0; i < 6; ++i)
        packed += "X1.2345Y1.2345";
    return {
        // GRBL reads these.
        {"G1 X+1.5 F100", V::Passed, "G1 X+1.5 F100"},
        {"G1 X-.5 F100", V::Passed, "G1 X-.5 F100"},
        {"G1 X1. F100", V::Passed, "G1 X1. F100"},
        {"G92 x0 y0 z0", V::Passed, "G92 x0 y0 z0"},
        {"G90 G21", V::Passed, "G90 G21"},
        {"M3 M8", V::Passed, "M3 M8"},
        {"G1 X   4.168 Y -70.000", V::Passed, "G1 X   4.168 Y -70.000"},
        {"G2 X0 Y0 I-130.890 J 328.285", V::Passed, "G2 X0 Y0 I-130.890 J 328.285"},
        {"g1 x10 y10 (note: G92 X99 Q5)", V::Passed, "g1 x10 y10 (note: G92 X99 Q5)"},
        {comment178, V::Passed, comment178},
        {"G10 L20 P1 X0 Y0", V::Passed, "G10 L20 P1 X0 Y0"},
        {"G38.2 Z-5 F10", V::Passed, "G38.2 Z-5 F10"},
        {"G53 G0 X0 Y0", V::Passed, "G53 G0 X0 Y0"},
        {"N2000000 G1 X5 Y6", V::Passed, "N2000000 G1 X5 Y6"},
        {"N9999999 G1 X5 Y6", V::Passed, "N9999999 G1 X5 Y6"},
        {"N10000000 G1 X5 Y6", V::Passed, "N10000000 G1 X5 Y6"},
        {kNCStartModes, V::Passed, kNCStartModes},
        {"G4 P0.5", V::Passed, "G4 P0.5"},
        {"M3 S0", V::Passed, "M3 S0"},
        {"G2 X5 Y5 I2.5 J2.5", V::Passed, "G2 X5 Y5 I2.5 J2.5"},
        {"G3 X5 Y5 R-5", V::Passed, "G3 X5 Y5 R-5"},
        {"G2 X5 Y5 I2.5 J2.5 K1", V::Passed, "G2 X5 Y5 I2.5 J2.5 K1"},
        {"", V::Passed, ""},
        // Exponents are written out.
        {"G1 X1e3 F100", V::Rewritten, "G1 X1000 F100"},
        {"G1 X1e-05 F100", V::Rewritten, "G1 X0.00001 F100"},
        {"G1 X1.5E2 y-2.5e-1", V::Rewritten, "G1 X150 y-0.25"},
        // Words that only structure a program.
        {"%", V::Dropped, ""},
        {"O1000 (program number)", V::Dropped, ""},
        {"M6", V::Dropped, ""},
        {"T1 M6", V::Stripped, "T1"},
        {"G64 (Default cutting) G17 (XY plane) G40 (Cancel radius comp.) G49 (Cancel length comp.)", V::Stripped,
         "G17 G40 G49"},
        {"G64 P0.05 Q0.01", V::Dropped, ""},
        {"/G1 X10 Y10", V::Stripped, "G1 X10 Y10"},
        {"G1 X10 Y10 F", V::Stripped, "G1 X10 Y10"},
        {"G1 X2 F", V::Stripped, "G1 X2"},
        {"F", V::Dropped, ""},
        // Refused.
        {"G1 X1,5 F100", V::Refused, "", K::Unreadable, "X1,5"},
        {"G1 X.5.5 F100", V::Refused, "", K::Unreadable, "X.5.5"},
        {"G1 X--5 F100", V::Refused, "", K::Unreadable, "X--5"},
        {"G1 X F100", V::Refused, "", K::Unreadable, "X"},
        {"G1 X4,168 Y2", V::Refused, "", K::Unreadable, "X4,168"},
        {"S", V::Refused, "", K::Unreadable, "S"},
        {"X", V::Refused, "", K::Unreadable, "X"},
        {"Q", V::Refused, "", K::Unreadable, "Q"},
        {"G1 Xnan Y2", V::Refused, "", K::Unreadable, "X"},
        {"G1 X1 E5", V::Refused, "", K::UnknownLetter, "E5"},
        {"G1 X1 Q5", V::Refused, "", K::UnknownLetter, "Q5"},
        {"G1 X1 A5", V::Refused, "", K::UnknownLetter, "A5"},
        {"G5 X1", V::Refused, "", K::Unsupported, "G5"},
        {"G41 D1", V::Refused, "", K::Unsupported, "G41"},
        {"G1.5 X1", V::Refused, "", K::Unsupported, "G1.5"},
        {"G10 L1 P1", V::Refused, "", K::Unsupported, "G10L1"},
        {"M10", V::Refused, "", K::Unsupported, "M10"},
        {"M56", V::Refused, "", K::Unsupported, "M56"},
        // Read, but refused for what the words mean.
        {"M3 S-5", V::Refused, "", K::Negative, "S-5"},
        {"S-1", V::Refused, "", K::Negative, "S-1"},
        {"G1 X1 F-100", V::Refused, "", K::Negative, "F-100"},
        {"G4 P-1", V::Refused, "", K::Negative, "P-1"},
        {"N99999999", V::Refused, "", K::LineNumber, "N99999999", "10000000"},
        {"G1 X1 R5", V::Refused, "", K::UnusedWord, "R5"},
        {"G0 X1 P2", V::Refused, "", K::UnusedWord, "P2"},
        {"G1 X1 L2", V::Refused, "", K::UnusedWord, "L2"},
        {"G92 X0 I5", V::Refused, "", K::UnusedWord, "I5"},
        {"G2 X5 Y5 R5 I1", V::Refused, "", K::UnusedWord, "I1"},
        {"G2 X5 Y5", V::Refused, "", K::ArcOffsets, "G2"},
        {"G3 X5 Y5 K2", V::Refused, "", K::ArcOffsets, "G3"},
        // Modes a job never runs in.
        {"G18 G1 X2 Y2", V::Refused, "", K::Mode, "G18"},
        {"G19", V::Refused, "", K::Mode, "G19"},
        {"G55 G1 X2 Y2", V::Refused, "", K::Mode, "G55"},
        {"G59", V::Refused, "", K::Mode, "G59"},
        {"G93 G1 X1 F2", V::Refused, "", K::Mode, "G93"},
        {"G0 X0 X10", V::Refused, "", K::Repeated, "X10"},
        {"M3 M5", V::Refused, "", K::ModalGroup, "M3", "M5"},
        {"G0 G1 X1", V::Refused, "", K::ModalGroup, "G0", "G1"},
        {"G20 G21", V::Refused, "", K::ModalGroup, "G20", "G21"},
        {"G1 X1e999 Y2", V::Refused, "", K::NotFinite, "X1e999"},
        {"G0 X1000000.5 Y2", V::Refused, "", K::OutOfRange, "X1000000.5"},
        {"G0 X1.5e7", V::Refused, "", K::OutOfRange, "X1.5e7"},
        {"$H", V::Refused, "", K::Setting, "$H"},
        {"  $J=G91 X10 F100", V::Refused, "", K::Setting, "$J=G91 X10 F100"},
        {packed, V::Refused, "", K::TooLongForController},
        {"G1" + std::string(130, ' ') + "X1", V::Refused, "", K::TooLong},
        // Numbers GRBL keeps in its tables: tools in a byte, G10 P0 to P6.
        {"T255", V::Passed, "T255"},
        {"T300", V::Refused, "", K::ToolNumber, "T300", "255"},
        {"G10 L2 P6 X0 Y0", V::Passed, "G10 L2 P6 X0 Y0"},
        {"G10 L2 P7 X0 Y0", V::Refused, "", K::NoSlot, "P7", "P6"},
        {"G10 L20 P9 X0", V::Refused, "", K::NoSlot, "P9", "P6"},
        // Arcs judged from where the move before left the tool.
        {"G2 X10 Y0 R5", V::Passed, "G2 X10 Y0 R5"},
        {"G2 X10 Y0 R0", V::Refused, "", K::ArcRadius, "R0", "10"},
        {"G3 X10 Y0 R-4.999", V::Refused, "", K::ArcRadius, "R-4.999", "10"},
        {"G2 X3 Y4 R2.49", V::Refused, "", K::ArcRadius, "R2.49", "5", "G0 X6 Y8"},
        {"G2 X0 Y0 R5", V::Refused, "", K::ArcClosed, "R5"},
        {"G2 X10 Y0 I5 J5", V::Refused, "", K::ArcEnd, "X10 Y0", "2.929", "G0 X5 Y5"},
        {"G2 X15 Y5 I5", V::Passed, "G2 X15 Y5 I5", K::None, "", "", "G0 X5 Y5"},
        {"G2 X10.0049 Y0 I5", V::Passed, "G2 X10.0049 Y0 I5"},
        {"G2 X10.006 Y0 I5", V::Refused, "", K::ArcEnd, "X10.006 Y0", "0.006"},
        {"G2 X20.006 Y0 I10", V::Passed, "G2 X20.006 Y0 I10"},
        {"X0 Y0 I-5 J5", V::Passed, "X0 Y0 I-5 J5", K::None, "", "", "G2 X10 Y0 I5"},
        {"X0 Y1 I-5", V::Refused, "", K::ArcEnd, "X0 Y1", "0.099", "G2 X10 Y0 I5"},
        {"G2 X900010.123 Y0 I5", V::Refused, "", K::ArcFar, "X900010.123", "", "G0 X900000.123 Y0"},
        {"G2 X65000.5 Y0.5 I0.25 J0.25", V::Passed, "G2 X65000.5 Y0.5 I0.25 J0.25", K::None, "", "", "G0 X65000 Y0"},
    };
}

// The rows of NCGateCases GRBL 0.9j judges otherwise, as the gate judges them for it.
inline std::vector<NCGateCase> NCGateCases09()
{
    using V = NCVerdict;
    using K = NCLineFault::Kind;
    return {
        {"N10000000 G1 X5 Y6", V::Refused, "", K::LineNumber, "N10000000", "9999999"},
        {"N99999999", V::Refused, "", K::LineNumber, "N99999999", "9999999"},
        {"T300", V::Passed, "T300"}, // 0.9 reads T and keeps nothing of it
    };
}

// The whole table for one firmware: NCGateCases with the rows it judges otherwise replaced.
inline std::vector<NCGateCase> NCGateCasesFor(NCFirmware firmware)
{
    std::vector<NCGateCase> cases = NCGateCases();
    if (firmware == NCFirmware::Grbl11)
        return cases;
    for (const NCGateCase &other : NCGateCases09()) {
        auto row = std::find_if(cases.begin(), cases.end(), [&](const NCGateCase &c) { return c.line == other.line; });
        EXPECT_NE(row, cases.end()) << other.line << " is not a row of the table";
        if (row != cases.end())
            *row = other;
    }
    return cases;
}
