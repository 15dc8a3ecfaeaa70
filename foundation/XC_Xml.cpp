/*
 * Keeps a settings document both as text (m_Text) and as a pugixml tree (m_Doc). Values are
 * attributes of the ExFastInfo element, and sections are its child elements. SetDoc parses text
 * into the tree, the setters change the tree through Values(), and GetDoc rebuilds the text from
 * the tree when m_Dirty is set. Load and Save pass the file bytes through RC4 when a key is given.
 * After a failed parse the tree is empty, so setters fail and getters give empty text until Reset
 * or a good SetDoc.
 */
#include "XC_Xml.h"

#include "XC_File.h"
#include "XC_MemSpace.h"
#include "XC_RC4.h"

#include <climits>
#include <cstdio>
#include <cstring>

const char *const XC_Xml::Template =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><zxmlInfo><ExFastInfo xResult=\"1\"></ExFastInfo></zxmlInfo>";

namespace {

const char *const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Only CDATA and entities: pugixml's default flags turn CR, LF and TAB inside attribute values into
// blanks, and an NC document keeps its whole G-code program in one attribute.
constexpr unsigned ParseFlags = pugi::parse_cdata | pugi::parse_escapes;

// Only the five markup characters are escaped; CR, LF and TAB are written as they are and read
// back unchanged.
void AppendEscaped(std::string &out, const char *text)
{
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p; break;
        }
    }
}

// Our own writer: pugixml's would self-close empty elements, drop the encoding and write line
// breaks as character references. Elements are never self-closed and no whitespace is added.
void AppendNode(std::string &out, const pugi::xml_node &node)
{
    switch (node.type()) {
    case pugi::node_element:
        out += '<';
        out += node.name();
        for (const pugi::xml_attribute &a : node.attributes()) {
            out += ' ';
            out += a.name();
            out += "=\"";
            AppendEscaped(out, a.value());
            out += '"';
        }
        out += '>';
        for (const pugi::xml_node &child : node.children())
            AppendNode(out, child);
        out += "</";
        out += node.name();
        out += '>';
        break;
    case pugi::node_pcdata:
        AppendEscaped(out, node.value());
        break;
    case pugi::node_cdata:
        out += "<![CDATA[";
        out += node.value();
        out += "]]>";
        break;
    // Comments, processing instructions and other node kinds are left out of the written text.
    default:
        break;
    }
}

// The C library's atol rule, kept within 32 bits.
int AtolInt(const std::string &text)
{
    size_t p = 0;
    // Leading blanks are space and '\t' through '\r'.
    while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
        ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
        negative = text[p++] == '-';
    // Traced: "  -12abc" gives -12. "99999999999" is held at INT_MAX+1 during the loop and ends as
    // INT_MAX. "-2147483648" reaches 2147483648 and negates to INT_MIN.
    long long value = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        value = value * 10 + (text[p] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

std::string RowName(int row)
{
    char name[16];
    // Row 3 gives "R03" and row 123 gives "R123".
    std::snprintf(name, sizeof name, "R%02d", row);
    return name;
}

} // namespace

XC_Xml::XC_Xml()
{
    Reset();
}

bool XC_Xml::IsValidName(const std::string &name)
{
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        // A name starts with a letter, '_', ':' or any byte from 0x80 up. Digits, '-' and '.' are
        // allowed only after the first byte, so "a-1" passes and "1a" fails.
        const bool start = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
        const bool inner = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(start || (i > 0 && inner)))
            return false;
    }
    return true;
}

pugi::xml_node XC_Xml::Values() const
{
    // A null node makes every child and attribute lookup null as well, so getters return empty
    // text and setters return false.
    if (!m_WellFormed)
        return {};
    return m_Doc.document_element().child("ExFastInfo");
}

pugi::xml_node XC_Xml::Section(const std::string &section) const
{
    return Values().child(section.c_str());
}

std::string XC_Xml::GetValue(const std::string &key) const
{
    return Values().attribute(key.c_str()).value();
}

int XC_Xml::GetValueInt(const std::string &key) const
{
    return AtolInt(GetValue(key));
}

bool XC_Xml::SetValue(const std::string &key, const std::string &text)
{
    pugi::xml_node values = Values();
    if (!values || !IsValidName(key))
        return false;
    pugi::xml_attribute a = values.attribute(key.c_str());
    // An existing attribute is overwritten in place, so keys stay in the order in which they were
    // first added.
    if (!a)
        a = values.append_attribute(key.c_str());
    if (!a || !a.set_value(text.c_str()))
        return false;
    Changed();
    return true;
}

bool XC_Xml::SetValueInt(const std::string &key, int value)
{
    return SetValue(key, std::to_string(value));
}

std::string XC_Xml::GetItem(const std::string &section, const std::string &key) const
{
    return Section(section).attribute(key.c_str()).value();
}

int XC_Xml::GetItemInt(const std::string &section, const std::string &key) const
{
    return AtolInt(GetItem(section, key));
}

bool XC_Xml::SetItem(const std::string &section, const std::string &key, const std::string &text)
{
    pugi::xml_node values = Values();
    if (!values || !IsValidName(section) || !IsValidName(key))
        return false;
    pugi::xml_node s = values.child(section.c_str());
    // A missing section is appended as the last child of ExFastInfo.
    if (!s)
        s = values.append_child(section.c_str());
    if (!s)
        return false;
    pugi::xml_attribute a = s.attribute(key.c_str());
    if (!a)
        a = s.append_attribute(key.c_str());
    if (!a || !a.set_value(text.c_str()))
        return false;
    Changed();
    return true;
}

bool XC_Xml::SetItemInt(const std::string &section, const std::string &key, int value)
{
    return SetItem(section, key, std::to_string(value));
}

std::string XC_Xml::GetRow(int row, const std::string &key) const
{
    return GetItem(RowName(row), key);
}

bool XC_Xml::SetRow(int row, const std::string &key, const std::string &text)
{
    return SetItem(RowName(row), key, text);
}

bool XC_Xml::Reset()
{
    SetDoc(Template);
    return true;
}

bool XC_Xml::SetDoc(const std::string &text)
{
    // The text is cut at its first NUL, so m_Text and the parser see the same bytes.
    m_Text.assign(text.c_str(), ::strnlen(text.c_str(), text.size()));
    m_Dirty = false;
    m_Doc.reset();
    // load_buffer parses a copy, so m_Text stays the untouched input that GetDoc returns while
    // m_Dirty is false.
    pugi::xml_parse_result result = m_Doc.load_buffer(m_Text.data(), m_Text.size(), ParseFlags, pugi::encoding_utf8);
    // pugixml accepts several top-level elements; a document has exactly one.
    int roots = 0;
    for (const pugi::xml_node &n : m_Doc.children())
        roots += n.type() == pugi::node_element;
    m_WellFormed = result.status == pugi::status_ok && roots == 1;
    // After a rejected parse, m_Text still holds the rejected input, and GetDoc returns it as it
    // is.
    if (!m_WellFormed)
        m_Doc.reset();
    return m_WellFormed;
}

bool XC_Xml::SetDocOrDefault(const std::string &text)
{
    if (SetDoc(text))
        return true;
    // Reset restores the template, so the object keeps a usable ExFastInfo element after bad
    // input.
    Reset();
    return false;
}

const std::string &XC_Xml::GetDoc() const
{
    if (m_Dirty) {
        // The rebuilt text is the declaration plus the root element only; anything outside the
        // root in the input is not written.
        m_Text = Declaration;
        AppendNode(m_Text, m_Doc.document_element());
        m_Dirty = false;
    }
    return m_Text;
}

bool XC_Xml::Load(const std::string &path, const std::optional<std::string> &key)
{
    XC_RC4 rc4;
    // A key that is present but empty fails Init, so Load returns false before reading the file;
    // std::nullopt reads plain text.
    if (key && !rc4.Init(key->data(), key->size()))
        return false;
    XC_MemSpace buffer;
    if (!g_File.Read(path, buffer) || buffer.Size() == 0)
        return false;
    // Each Load keys a fresh RC4, as Save does, so both start at the beginning of the keystream.
    if (key)
        rc4.Decrypt(buffer.Data(), buffer.Size());
    // The block ends in two zero bytes, so the text stops at the first NUL at the latest there.
    return SetDoc(reinterpret_cast<const char *>(buffer.Data()));
}

bool XC_Xml::LoadOrDefault(const std::string &path, const std::optional<std::string> &key)
{
    if (Load(path, key))
        return true;
    Reset();
    return false;
}

bool XC_Xml::Save(const std::string &path, const std::optional<std::string> &key, unsigned fileAttributes) const
{
    const std::string &text = GetDoc();
    if (!key)
        return g_File.Write(path, text.data(), text.size(), fileAttributes);
    XC_RC4 rc4;
    if (!rc4.Init(key->data(), key->size()) || text.empty())
        return false;
    // Encrypts a copy, so m_Text stays plain for later GetDoc calls.
    std::string sealed = text;
    rc4.Encrypt(sealed.data(), sealed.size());
    return g_File.Write(path, sealed.data(), sealed.size(), fileAttributes);
}
