#pragma once
// The lines behind the hand controls of the Print Picture page. Each list is sent as one action:
// all of it or, while a job holds the machine, none of it.

#include <string>
#include <vector>

// A relative move of one axis ("X", "X-", "Z+" ...) by `step` mm at `speed` mm/min; the position it
// ends at becomes the origin.
std::vector<std::string> MC_JogLines(const std::string& axis, const std::string& step, int speed);
// Homing; the home position becomes the origin.
std::vector<std::string> MC_HomeLines();
