#pragma once
#include <optional>
#include <string>

#include <pugixml.hpp>

// The property-bag document behind every settings-like file and server reply:
//   <?xml version="1.0" encoding="UTF-8"?><zxmlInfo><ExFastInfo xResult="1"></ExFastInfo></zxmlInfo>
// Values are attributes of ExFastInfo (the first child of that name of the root, whatever the
// root is called), sections are children of ExFastInfo, rows are sections "R%02d". Names are
// case-sensitive; the first of two equal names wins. With a key, the whole file is RC4-enciphered.
class XC_Xml {
public:
    static const char *const Template;

    XC_Xml();
    virtual ~XC_Xml() = default;
    XC_Xml(const XC_Xml &) = delete;
    XC_Xml &operator=(const XC_Xml &) = delete;

    std::string GetValue(const std::string &key) const;
    int GetValueInt(const std::string &key) const;
    bool SetValue(const std::string &key, const std::string &text);
    bool SetValueInt(const std::string &key, int value);

    std::string GetItem(const std::string &section, const std::string &key) const;
    int GetItemInt(const std::string &section, const std::string &key) const;
    bool SetItem(const std::string &section, const std::string &key, const std::string &text);
    bool SetItemInt(const std::string &section, const std::string &key, int value);

    std::string GetRow(int row, const std::string &key) const;
    bool SetRow(int row, const std::string &key, const std::string &text);

    bool Reset();
    // The document takes the text (up to a NUL) even when it is not well-formed; the result says
    // whether it is: exactly one root element and no structural error.
    bool SetDoc(const std::string &text);
    bool SetDocOrDefault(const std::string &text);
    // The document text as it would be saved.
    const std::string &GetDoc() const;

    // key: none for a plain file; an empty key gives false without touching the file.
    bool Load(const std::string &path, const std::optional<std::string> &key = std::nullopt);
    bool LoadOrDefault(const std::string &path, const std::optional<std::string> &key = std::nullopt);
    // Writes a temporary file beside path and renames it over path; false on any failure.
    // fileAttributes as XC_File::Write takes them.
    bool Save(const std::string &path, const std::optional<std::string> &key = std::nullopt,
              unsigned fileAttributes = 0) const;

    // Whether a key or section name can be written without making the text unreadable.
    static bool IsValidName(const std::string &name);

private:
    pugi::xml_node Values() const;
    pugi::xml_node Section(const std::string &section) const;
    void Changed() { m_Dirty = true; }

    pugi::xml_document m_Doc;
    mutable std::string m_Text;
    mutable bool m_Dirty = false;
    bool m_WellFormed = false;
};
