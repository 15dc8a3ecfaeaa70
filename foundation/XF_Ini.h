#pragma once
// Profile files ("[Section]" headers, "key=value" lines, CR LF) read and written the way the language
// files need: sections and keys compare without regard to ASCII case, a key counts only inside its
// section, a line's key runs up to the "=" that follows the key (so a key may itself hold "="),
// values are trimmed of blanks and one pair of surrounding quotes. Writing replaces an existing line
// in place, adds a missing key at the end of its section and a missing section at the end of the
// file, and leaves every other byte as it was.

#include <string>

constexpr std::size_t IniValueLimit = 4095;

// The value, at most IniValueLimit characters; def when the file, section or key is missing.
std::string XF_IniGetString(const std::string& file, const std::string& section, const std::string& key,
                            const std::string& def);
// Creates the file and the section when missing. False when the file cannot be written.
bool XF_IniWriteString(const std::string& file, const std::string& section, const std::string& key,
                       const std::string& value);
// The value; when it is missing or empty, def is written under that section and key and returned.
std::string XF_IniReadString(const std::string& file, const std::string& section, const std::string& key,
                             const std::string& def);
