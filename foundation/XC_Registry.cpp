/*
 * Each call parses the "ROOT\sub" path anew and goes straight to RegistryStore; no handle is kept
 * between calls. Reads go through Lookup and never create a key. SetValue and SetString open the
 * key first, creating it if needed. XF_ReadSettingDword combines QueryValue and GetDword over two
 * roots.
 */
#include "XC_Registry.h"

#include "XC_DebugTrace.h"

#include <cstring>
#include <strings.h>

using platform::RegistryRoot;
using platform::RegistryStore;
using platform::RegistryValue;

XC_Registry g_Registry;

namespace {

// Empty when the name is null, the path does not parse or the store has no such value.
std::optional<RegistryValue> Lookup(const std::string &path, const char *name)
{
    RegistryRoot root;
    std::string subkey;
    if (!name || !XC_Registry::ParseKeyPath(path, root, subkey))
        return std::nullopt;
    return RegistryStore::GetValue(root, subkey, name);
}

} // namespace

bool XC_Registry::ParseKeyPath(const std::string &path, RegistryRoot &root, std::string &subkey)
{
    // Only the first backslash splits, so "HKCU\A\B" gives root text "HKCU" and subkey "A\B".
    size_t slash = path.find('\\');
    if (slash == std::string::npos)
        return false;
    const std::string rootText = path.substr(0, slash);
    static const struct {
        const char *name;
        RegistryRoot root;
    } kRoots[] = {
        {"HKEY_CLASSES_ROOT", RegistryRoot::ClassesRoot},     {"HKCR", RegistryRoot::ClassesRoot},
        {"HKEY_CURRENT_USER", RegistryRoot::CurrentUser},     {"HKCU", RegistryRoot::CurrentUser},
        {"HKEY_LOCAL_MACHINE", RegistryRoot::LocalMachine},   {"HKLM", RegistryRoot::LocalMachine},
        {"HKEY_USERS", RegistryRoot::Users},                  {"HKUS", RegistryRoot::Users},
        {"HKEY_CURRENT_CONFIG", RegistryRoot::CurrentConfig}, {"HKCC", RegistryRoot::CurrentConfig},
    };
    bool found = false;
    // Every entry is tried with no break, so a later match overwrites an earlier one. For "HKCU",
    // only the entry "HKCU" agrees over all 4 characters; "HKEY_CURRENT_USER" already differs at
    // the third.
    for (const auto &entry : kRoots) {
        // The root text may be no longer than the entry name, so "HKCUX" matches nothing.
        if (rootText.size() <= std::strlen(entry.name) &&
            strncasecmp(rootText.c_str(), entry.name, rootText.size()) == 0) {
            root = entry.root;
            found = true;
        }
    }
    if (found)
        subkey = path.substr(slash + 1);
    return found;
}

XC_RegKey XC_Registry::OpenKey(const std::string &path) const
{
    XC_RegKey key;
    // The key is marked open only when the path parses and CreateKey succeeds; otherwise the
    // default, closed key is returned.
    if (ParseKeyPath(path, key.root, key.subkey) && RegistryStore::CreateKey(key.root, key.subkey)) {
        key.open = true;
        return key;
    }
    g_DebugTrace.Print("%s", "Create key fail!");
    g_DebugTrace.Print("%s", "GetKeyHandle fail.");
    g_DebugTrace.Print("%s", path.c_str());
    return {};
}

bool XC_Registry::SetValue(const std::string &path, const char *name, const void *data, uint32_t type,
                           uint32_t size) const
{
    if (!name || !data)
        return false;
    XC_RegKey key = OpenKey(path);
    if (!key)
        return false;
    // The value holds exactly size bytes from data, including any zero bytes inside.
    RegistryValue value {type, std::string(static_cast<const char *>(data), size)};
    return RegistryStore::SetValue(key.root, key.subkey, name, value);
}

bool XC_Registry::SetString(const std::string &path, const char *name, const char *text) const
{
    if (!text)
        return false;
    return SetValue(path, name, text, REG_SZ, static_cast<uint32_t>(std::strlen(text)));
}

bool XC_Registry::QueryValue(const std::string &path, const char *name, void *buffer, uint32_t *type,
                             uint32_t *size) const
{
    // A buffer needs a non-null size with a nonzero *size, and a nonzero *type on entry. The type
    // pointer is required in every case because it receives the value's type.
    if (!name || !type || (buffer && (!size || *type == 0 || *size == 0)))
        return false;
    auto value = Lookup(path, name);
    if (!value)
        return false;
    uint32_t needed = static_cast<uint32_t>(value->data.size());
    if (buffer) {
        // When the buffer is too small, *size gets the needed count and *type is left unchanged,
        // so the caller can enlarge the buffer and ask again.
        if (*size < needed) {
            *size = needed;
            return false;
        }
        std::memcpy(buffer, value->data.data(), needed);
    }
    *type = value->type;
    if (size)
        *size = needed;
    return true;
}

std::string XC_Registry::GetString(const std::string &path, const char *name) const
{
    auto value = Lookup(path, name);
    if (!value || value->data.empty())
        return {};
    // Other types, REG_DWORD included, give empty text rather than their raw bytes.
    if (value->type != REG_SZ && value->type != REG_EXPAND_SZ && value->type != REG_MULTI_SZ)
        return {};
    const std::string &data = value->data;
    std::string text = data.substr(0, data.find('\0'));
    if (value->type == REG_MULTI_SZ) {
        // Traced for the data "a\0b\0\0": text starts as "a". At 1 the loop yields "b", giving
        // "a\nb". At 3 it yields an empty part and stops.
        for (size_t at = data.find('\0'); at != std::string::npos && at + 1 < data.size();) {
            size_t end = data.find('\0', at + 1);
            std::string part = data.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (part.empty())
                break;
            text += "\n" + part;
            at = end;
        }
    }
    return text;
}

uint32_t XC_Registry::GetDword(const std::string &path, const char *name) const
{
    auto value = Lookup(path, name);
    // Only a real number: the text "1" must not read as 49.
    if (!value || value->type != REG_DWORD || value->data.size() != 4)
        return 0;
    uint32_t number = 0;
    // The bytes are little-endian: 01 00 00 00 reads as 1.
    for (int i = 3; i >= 0; --i)
        number = number << 8 | static_cast<unsigned char>(value->data[static_cast<size_t>(i)]);
    return number;
}

bool XC_Registry::DeleteKey(const std::string &path) const
{
    RegistryRoot root;
    std::string subkey;
    return ParseKeyPath(path, root, subkey) && RegistryStore::DeleteKey(root, subkey);
}

bool XC_Registry::GetKeyTime(const std::string &path, std::time_t &time) const
{
    RegistryRoot root;
    std::string subkey;
    if (!ParseKeyPath(path, root, subkey))
        return false;
    auto when = RegistryStore::KeyTime(root, subkey);
    if (!when)
        return false;
    time = *when;
    return true;
}

uint32_t XC_Registry::GetSubKeyCount(const std::string &path) const
{
    RegistryRoot root;
    std::string subkey;
    if (!ParseKeyPath(path, root, subkey))
        return 0;
    return static_cast<uint32_t>(RegistryStore::SubKeys(root, subkey).size());
}

std::string XC_Registry::GetSubKeyName(const std::string &path, uint32_t index) const
{
    RegistryRoot root;
    std::string subkey;
    if (!ParseKeyPath(path, root, subkey))
        return {};
    // The list is fetched again on every call, so an index from GetSubKeyCount stays valid only
    // while no subkey is added or removed.
    auto names = RegistryStore::SubKeys(root, subkey);
    return index < names.size() ? names[index] : std::string();
}

uint32_t XF_ReadSettingDword(const char *name)
{
    // A per-user install writes the user's copy; it wins over the system one.
    const char *const user = "HKEY_CURRENT_USER\\Software\\Velmora\\Setting";
    uint32_t type = 0;
    // Without a buffer QueryValue only tests whether the value exists. A value of any type here
    // chooses the user copy, and GetDword then gives 0 unless it is a 4-byte REG_DWORD.
    if (g_Registry.QueryValue(user, name, nullptr, &type, nullptr))
        return g_Registry.GetDword(user, name);
    return g_Registry.GetDword("HKEY_LOCAL_MACHINE\\Software\\Velmora\\Setting", name);
}
