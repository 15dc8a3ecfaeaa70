#pragma once
// One resource built into the program, held in memory and written to a file on request.

#include <cstddef>
#include <string>

class XC_Res {
public:
    XC_Res() = default;

    // Finds the resource by name and type ("MYLAN", "MYDATA"); an empty one counts as missing.
    bool Load(const std::string& name, const std::string& type);
    const unsigned char* GetData() const { return m_Data; }
    std::size_t GetSize() const { return m_Size; }
    // False when nothing is loaded or the file cannot be written whole; never leaves half a file.
    bool SaveToFile(const std::string& path) const;

private:
    const unsigned char* m_Data = nullptr;  // belongs to the program image; never freed
    std::size_t m_Size = 0;
};
