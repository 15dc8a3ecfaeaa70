/*
 * Keeps registry-style keys and typed values in one INI-like text file per root, under the user's
 * XDG config folder or a system folder. Every operation takes the process-wide mutex, loads the
 * whole file into a Store, works on it and, when something changes, writes the whole file back
 * through a temporary file and a rename. Key and value names are matched case-blind in ASCII. A
 * key counts as existing when it or any key below it is stored, so parent keys need no section of
 * their own.
 */
#include "Registry.h"

#include "FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Type codes are kept as numbers in RegistryValue; these four have text forms, and every other
// type is written as hex(n).
constexpr uint32_t kSz = 1, kExpandSz = 2, kDword = 4, kMultiSz = 7;

// One mutex for all roots serialises load-modify-save within this process only; other processes
// writing the same file are not excluded.
std::mutex g_Mutex;

// ASCII only; other bytes are left untouched, so non-ASCII letters compare case-sensitively.
std::string Lower(std::string text)
{
    for (char &ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

bool SameName(const std::string &a, const std::string &b) { return Lower(a) == Lower(b); }

// "a\\b\" -> "a\b": empty names between separators are dropped.
std::string NormalKey(const std::string &subkey)
{
    std::string out, part;
    std::istringstream in(subkey);
    while (std::getline(in, part, '\\')) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += '\\';
        out += part;
    }
    return out;
}

// An empty base matches every key. The separator test keeps siblings apart: "a\bc" is not below
// "a\b", while "a\b\c" is.
bool IsBelowOrSame(const std::string &key, const std::string &base)
{
    std::string k = Lower(key), b = Lower(base);
    if (b.empty())
        return true;
    return k == b || (k.size() > b.size() && k.compare(0, b.size(), b) == 0 && k[b.size()] == '\\');
}

// With isName set, '=', '[' and ';' are hex-escaped (for example "a=b" becomes "a\x3db"), so on
// reload a name can neither end at the wrong '=' nor look like a section or a comment.
std::string Escape(const std::string &text, bool isName)
{
    std::string out;
    for (unsigned char ch : text) {
        switch (ch) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (ch < 0x20 || ch == 0x7f || (isName && (ch == '=' || ch == '[' || ch == ';'))) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", ch);
                out += hex;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out;
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Reverses Escape. It gives nullopt for a trailing backslash, an unknown escape or an incomplete
// \x, and Load then drops the line.
std::optional<std::string> Unescape(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i >= text.size())
            return std::nullopt;
        switch (text[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case '0': out += '\0'; break;
        case 'x': {
            // i + 2 < size guarantees that both hex digits exist after the 'x'.
            int hi = i + 2 < text.size() ? HexDigit(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

// Position of the first "=" that is not escaped.
size_t NameEnd(const std::string &line)
{
    // The character after a backslash is skipped, so an escaped character can never end the name.
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '=')
            return i;
    }
    return std::string::npos;
}

// dword form only for exactly 4 bytes, read little-endian: bytes 01 02 00 00 give 513. A dword of
// any other length falls through to the hex form, so its bytes are kept.
std::string FormatValue(const RegistryValue &value)
{
    if (value.type == kDword && value.data.size() == 4) {
        uint32_t number = 0;
        for (int i = 3; i >= 0; --i)
            number = number << 8 | static_cast<unsigned char>(value.data[static_cast<size_t>(i)]);
        return "dword:" + std::to_string(number);
    }
    if (value.type == kSz)
        return "sz:" + Escape(value.data, false);
    if (value.type == kExpandSz)
        return "expand_sz:" + Escape(value.data, false);
    if (value.type == kMultiSz)
        return "multi_sz:" + Escape(value.data, false);
    std::string out = "hex(" + std::to_string(value.type) + "):";
    for (unsigned char ch : value.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", ch);
        out += hex;
    }
    return out;
}

// The kind is the text before the first colon. A dword is refused when empty, with trailing
// characters, on a range error or above 32 bits, and is stored back as 4 little-endian bytes.
std::optional<RegistryValue> ParseValue(const std::string &text)
{
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string kind = text.substr(0, colon), data = text.substr(colon + 1);
    RegistryValue value;
    if (kind == "dword") {
        char *end = nullptr;
        errno = 0;
        unsigned long long number = std::strtoull(data.c_str(), &end, 10);
        if (data.empty() || *end || errno || number > 0xFFFFFFFFull)
            return std::nullopt;
        value.type = kDword;
        for (int i = 0; i < 4; ++i)
            value.data += static_cast<char>(number >> (8 * i) & 0xFF);
        return value;
    }
    if (kind == "sz" || kind == "expand_sz" || kind == "multi_sz") {
        auto text = Unescape(data);
        if (!text)
            return std::nullopt;
        value.type = kind == "sz" ? kSz : kind == "expand_sz" ? kExpandSz : kMultiSz;
        value.data = *text;
        return value;
    }
    unsigned type = 0;
    int used = 0;
    // %n counts the characters consumed, so a kind such as "hex(3)x" is refused; the data must
    // have an even number of digits.
    if (std::sscanf(kind.c_str(), "hex(%u)%n", &type, &used) != 1 || static_cast<size_t>(used) != kind.size() ||
        data.size() % 2)
        return std::nullopt;
    value.type = type;
    for (size_t i = 0; i < data.size(); i += 2) {
        int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        value.data += static_cast<char>(hi * 16 + lo);
    }
    return value;
}

// The path keeps its first spelling, while lookups through Store::Find are case-blind.
struct Key {
    std::string path; // as first written
    std::vector<std::pair<std::string, RegistryValue>> values;
};

// The whole store of one root, in file order.
struct Store {
    std::vector<Key> keys;

    Key *Find(const std::string &path)
    {
        for (Key &key : keys)
            if (SameName(key.path, path))
                return &key;
        return nullptr;
    }
};

// A missing or unreadable file yields an empty store. Duplicate sections merge into the first, a
// later value of the same name overwrites an earlier one, and lines before any section or that
// fail to parse are skipped.
Store Load(const std::string &file)
{
    Store store;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    Key *current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            size_t close = line.rfind(']');
            // Without a ']' the rest of the line is taken as the path.
            std::string path = NormalKey(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            current = store.Find(path);
            if (!current) {
                store.keys.push_back({path, {}});
                current = &store.keys.back();
            }
            continue;
        }
        size_t eq = NameEnd(line);
        if (!current || eq == std::string::npos)
            continue;
        auto name = Unescape(line.substr(0, eq));
        auto value = ParseValue(line.substr(eq + 1));
        if (!name || !value)
            continue;
        auto &values = current->values;
        auto it = std::find_if(values.begin(), values.end(), [&](const auto &v) { return SameName(v.first, *name); });
        if (it == values.end())
            values.emplace_back(*name, *value);
        else
            it->second = *value;
    }
    return store;
}

bool MakeFolders(const std::string &file)
{
    // Starting the search at 1 skips a leading '/'. Each ancestor folder is made, but the last
    // part (the file) is not, and folders that already exist are fine.
    for (size_t at = file.find('/', 1); at != std::string::npos; at = file.find('/', at + 1)) {
        std::string folder = file.substr(0, at);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The whole text is built first. The temporary file sits beside the target, so the rename replaces
// the target in one step, and fsync runs before the rename. On any failure the temporary file is
// removed and the old file stays.
bool Save(const std::string &file, const Store &store)
{
    std::string text = "; Corvane settings store\n";
    for (const Key &key : store.keys) {
        text += "[" + key.path + "]\n";
        for (const auto &[name, value] : key.values)
            text += Escape(name, true) + "=" + FormatValue(value) + "\n";
    }
    if (!MakeFolders(file))
        return false;
    std::string temp = file + ".tmp-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0644) == 0 && platform::WriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    // close runs even when writing failed, so the descriptor is never leaked.
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), file.c_str()) == 0)
        return true;
    unlink(temp.c_str());
    return false;
}

// A variable that is set but empty counts as unset.
std::string EnvOr(const char *name, const std::string &fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// Control characters or brackets in a path would break its section line when the file is read
// back.
bool ValidKeyPath(const std::string &path)
{
    return std::none_of(path.begin(), path.end(),
                        [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == '[' || ch == ']'; });
}

} // namespace

// A relative XDG_CONFIG_HOME is ignored in favour of HOME/.config. Without either, or for an
// unknown root, the result is empty and every operation fails or finds nothing.
std::string RegistryStore::FileOf(RegistryRoot root)
{
    switch (root) {
    case RegistryRoot::CurrentUser: {
        std::string config = EnvOr("XDG_CONFIG_HOME", "");
        if (config.empty() || config[0] != '/') {
            std::string home = EnvOr("HOME", "");
            if (home.empty())
                return {};
            config = home + "/.config";
        }
        return config + "/corvane/registry.ini";
    }
    case RegistryRoot::LocalMachine:
        return EnvOr("CORVANE_SYSTEM_CONFIG", "/etc/corvane") + "/registry.ini";
    default:
        return {};
    }
}

// An empty path is true whenever the root has a file name. "a" exists when only "a\b" is stored.
bool RegistryStore::KeyExists(RegistryRoot root, const std::string &subkey)
{
    std::string file = FileOf(root);
    if (file.empty())
        return false;
    std::string path = NormalKey(subkey);
    if (path.empty())
        return true;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Store store = Load(file);
    return std::any_of(store.keys.begin(), store.keys.end(), [&](const Key &k) { return IsBelowOrSame(k.path, path); });
}

// Nothing is written when the key or any key below it is already stored.
bool RegistryStore::CreateKey(RegistryRoot root, const std::string &subkey)
{
    std::string file = FileOf(root);
    std::string path = NormalKey(subkey);
    if (file.empty() || !ValidKeyPath(path))
        return false;
    if (path.empty())
        return true;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Store store = Load(file);
    if (std::any_of(store.keys.begin(), store.keys.end(), [&](const Key &k) { return IsBelowOrSame(k.path, path); }))
        return true;
    store.keys.push_back({path, {}});
    return Save(file, store);
}

// Creates the key if needed. A value name is matched case-blind, and an overwrite keeps its first
// spelling.
bool RegistryStore::SetValue(RegistryRoot root, const std::string &subkey, const std::string &name,
                             const RegistryValue &value)
{
    std::string file = FileOf(root);
    std::string path = NormalKey(subkey);
    if (file.empty() || !ValidKeyPath(path))
        return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Store store = Load(file);
    Key *key = store.Find(path);
    if (!key) {
        store.keys.push_back({path, {}});
        key = &store.keys.back();
    }
    auto it = std::find_if(key->values.begin(), key->values.end(), [&](const auto &v) { return SameName(v.first, name); });
    if (it == key->values.end())
        key->values.emplace_back(name, value);
    else
        it->second = value;
    return Save(file, store);
}

// Only an exactly stored key is searched; a key that exists merely through its descendants has no
// values.
std::optional<RegistryValue> RegistryStore::GetValue(RegistryRoot root, const std::string &subkey,
                                                     const std::string &name)
{
    std::string file = FileOf(root);
    if (file.empty())
        return std::nullopt;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Store store = Load(file);
    Key *key = store.Find(NormalKey(subkey));
    if (!key)
        return std::nullopt;
    for (const auto &[valueName, value] : key->values)
        if (SameName(valueName, name))
            return value;
    return std::nullopt;
}

// An empty path is refused so a whole root cannot be wiped. The key and everything below it go;
// when nothing matches, the result is true and nothing is written.
bool RegistryStore::DeleteKey(RegistryRoot root, const std::string &subkey)
{
    std::string file = FileOf(root);
    std::string path = NormalKey(subkey);
    if (file.empty() || path.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    Store store = Load(file);
    size_t before = store.keys.size();
    std::erase_if(store.keys, [&](const Key &k) { return IsBelowOrSame(k.path, path); });
    if (store.keys.size() == before)
        return true;
    return Save(file, store);
}

// Example: for "a" with stored keys "a\b\c" and "A\B", both give "b", which is kept once in its
// first spelling. Names are sorted case-blind.
std::vector<std::string> RegistryStore::SubKeys(RegistryRoot root, const std::string &subkey)
{
    std::vector<std::string> names;
    std::string file = FileOf(root);
    if (file.empty())
        return names;
    std::string path = NormalKey(subkey);
    std::lock_guard<std::mutex> lock(g_Mutex);
    Store store = Load(file);
    for (const Key &key : store.keys) {
        // A match of the same length is the key itself, not a child.
        if (!IsBelowOrSame(key.path, path) || key.path.size() == path.size())
            continue;
        std::string rest = key.path.substr(path.empty() ? 0 : path.size() + 1);
        std::string name = rest.substr(0, rest.find('\\'));
        if (std::none_of(names.begin(), names.end(), [&](const std::string &n) { return SameName(n, name); }))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) { return Lower(a) < Lower(b); });
    return names;
}

// Every key of a root shares the file's modification time, and a failed stat gives 0 rather than
// nullopt. The mutex is not held between the existence check and the stat.
std::optional<std::time_t> RegistryStore::KeyTime(RegistryRoot root, const std::string &subkey)
{
    if (!KeyExists(root, subkey))
        return std::nullopt;
    struct stat st {};
    if (stat(FileOf(root).c_str(), &st) != 0)
        return std::time_t(0);
    return st.st_mtime;
}

}  // namespace platform
