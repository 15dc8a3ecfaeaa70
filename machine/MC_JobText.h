#pragma once
// Small texts shared by the jobs of every page.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

// A number with four decimals and a point whatever the locale ("1.5000").
std::string MC_Fixed4(double value);
// The job clock: "m:ss", from one hour on "h:mm:ss".
std::string MC_ClockText(int64_t seconds);

// The largest number a line the program makes may hold, as the gate holds the lines of files:
// beyond it the controller's step counts wrap and the machine moves the wrong way.
constexpr double kMaxLineValue = 1000000;
// The most characters the controller takes in a line, blanks left out.
constexpr size_t kMaxLineCharacters = 79;
// True when every value is finite and within kMaxLineValue, and the line stays readable.
bool MC_LineFits(const std::string& line, std::initializer_list<double> values);
// What a page says when a job's inputs would make a line the controller cannot take; %1 is that line.
constexpr const char* kLineNotSentText = "Nothing was sent: the controller cannot take the line %1.";

// The modal state every job sets before its first line (plane, units, cutter compensation off, work
// coordinates, distance, feed per minute): whatever an earlier file or line left in force, a job's
// moves are taken in the user's origin (G54) and in millimetres.
inline constexpr const char* kNCStartModes = "G17 G21 G40 G54 G90 G94";
