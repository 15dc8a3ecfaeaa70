#pragma once
// Small texts shared by the jobs of every page.

#include <cstdint>
#include <string>

// A number with four decimals and a point whatever the locale ("1.5000").
std::string MC_Fixed4(double value);
// The job clock: "m:ss", from one hour on "h:mm:ss".
std::string MC_ClockText(int64_t seconds);
