#pragma once
// What the set-up pages share: they send only values that are numbers. (Their writes and the
// flash are jobs of the machine: MC_SetupWorker, MC_Flasher.)

#include <string>

// A decimal number as the controller reads a setting: optional sign, digits, one point; no
// blanks, exponents, "nan" or "inf".
bool MC_IsSettingNumber(const std::string& text);
// Two setting texts hold the same number ("250" and "250.000").
bool MC_SameSettingValue(const std::string& a, const std::string& b);
