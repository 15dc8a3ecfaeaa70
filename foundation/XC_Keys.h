#pragma once
#include <string>

// The cipher keys of the two enciphered file formats. Their values are part of those formats, so
// files written by earlier versions stay readable; an environment variable may replace each one.
// The keys are secrets of the format: never log or show them.
std::string XF_SettingsKey(); // Setting.xml; CORVANE_SETTINGS_KEY overrides
std::string XF_NcFileKey();   // .lnc documents; CORVANE_NC_KEY overrides
