#pragma once

#include "XC_Xml.h"

#include <cstdint>
#include <string>

// The entries of one folder that match a name pattern, kept as a property-bag document:
// values "Path" (the folder as given) and "Count", and one section "F%02d" per entry with
// "Attribute", "Name", "Size", "SizeStr", "CreateTime" and "WriteTime". Entries are sorted
// by name without regard to case, so a listing reads the same on every machine.
class XC_FileList : public XC_Xml
{
public:
    static constexpr int kReadOnly = 0x01;
    static constexpr int kHidden = 0x02;    // a name starting with "."
    static constexpr int kDirectory = 0x10;

    // pattern: "*" and "?" as in XF_WildcardMatch, case-blind; "*.*" matches every name,
    // with or without a dot. include / exclude: attribute masks, 0 = no test.
    // False when the folder is empty (document untouched), missing, or nothing in it (".",
    // ".." included) matches the pattern; "Path" and "Count" 0 are then set. Sections of an
    // earlier listing beyond the new count are not removed: "Count" bounds the valid ones.
    bool List(const std::string &folder, const std::string &pattern, int include = 0, int exclude = 0);

    int GetCount() const;
    int GetAttribute(int index) const;
    std::string GetName(int index) const;
    std::string GetFullPath(int index) const;

    // "0 KB", "1 KB" up to 1024 bytes, "%d KB" up to 1 MiB, then "%0.2f MB" up to 1 GiB,
    // then "%0.2f GB": every step is "more than", so 1 MiB reads "1024 KB".
    static std::string SizeText(uint64_t bytes);
};
