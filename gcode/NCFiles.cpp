#include "NCFiles.h"

#include "XC_File.h"
#include "XC_FileList.h"
#include "XC_Keys.h"
#include "XC_Language.h"
#include "XC_Log.h"
#include "XC_MemSpace.h"
#include "XC_RC4.h"
#include "XF_Text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pugixml.hpp>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "dir/job.final.nc" gives "dir/job.final", where the document's name and path start.
std::string WithoutExtension(const std::string &path)
{
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    return path.substr(0, dot);
}

// A document path beside the source that no file holds yet.
std::string FreeDocumentPath(const std::string &stem)
{
    std::string path = stem + ".lnc";
    for (int n = 2; Exists(path); ++n)
        path = stem + " (" + std::to_string(n) + ").lnc";
    return path;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
}

enum class Walk { Found, More, Other };

// The "Name" of a document from the start of its text: the declaration, the root's start tag and
// its first child's start tag "ExFastInfo", up to that attribute. More: the text stops before it;
// Other: the start has another shape, which only the whole document can tell.
Walk NameFromStart(std::string_view t, std::string &name)
{
    size_t i = 0;
    auto blanks = [&] {
        while (i < t.size() && IsBlankChar(t[i]))
            ++i;
    };
    // One attribute; its name and its value as written.
    auto attribute = [&](std::string_view &key, std::string_view &raw, char &quote) {
        const size_t from = i;
        while (i < t.size() && IsNameChar(t[i]))
            ++i;
        key = t.substr(from, i - from);
        blanks();
        if (i >= t.size())
            return Walk::More;
        if (key.empty() || t[i] != '=')
            return Walk::Other;
        ++i;
        blanks();
        if (i >= t.size())
            return Walk::More;
        quote = t[i];
        if (quote != '"' && quote != '\'')
            return Walk::Other;
        const size_t end = t.find(quote, i + 1);
        if (end == std::string_view::npos)
            return Walk::More;
        raw = t.substr(i + 1, end - i - 1);
        i = end + 1;
        return Walk::Found;
    };
    // The attributes of a start tag, up to "Name" when wanted; Found at the tag's end.
    auto tag = [&](bool wanted) {
        for (;;) {
            blanks();
            if (i >= t.size())
                return Walk::More;
            if (t[i] == '>' || t[i] == '/') {
                if (wanted) {
                    name.clear();
                    return Walk::Found;
                }
                return t[i] == '>' ? (++i, Walk::Found) : Walk::Other;
            }
            std::string_view key, raw;
            char quote = '"';
            const Walk w = attribute(key, raw, quote);
            if (w != Walk::Found)
                return w;
            if (wanted && key == "Name") {
                // Entities are read by the same parser, with the same flags, as the whole document.
                const std::string element = std::string("<a v=") + quote + std::string(raw) + quote + "/>";
                pugi::xml_document doc;
                if (!doc.load_buffer(element.data(), element.size(), pugi::parse_cdata | pugi::parse_escapes,
                                     pugi::encoding_utf8))
                    return Walk::Other;
                name = doc.first_child().attribute("v").value();
                return Walk::Found;
            }
        }
    };
    blanks();
    if (t.size() - i < 2)
        return Walk::More;
    if (t.substr(i, 2) == "<?") {
        const size_t end = t.find("?>", i);
        if (end == std::string_view::npos)
            return Walk::More;
        i = end + 2;
        blanks();
    }
    if (t.size() - i < 2)
        return Walk::More;
    if (t[i] != '<' || !IsNameChar(t[i + 1]) || t[i + 1] == '-' || t[i + 1] == '.')
        return Walk::Other;
    ++i;
    while (i < t.size() && IsNameChar(t[i]))
        ++i;
    if (const Walk w = tag(false); w != Walk::Found)
        return w;
    blanks();
    constexpr std::string_view child = "<ExFastInfo";
    if (t.size() - i < child.size() + 1)
        return Walk::More;
    if (t.substr(i, child.size()) != child || IsNameChar(t[i + child.size()]))
        return Walk::Other;
    i += child.size();
    return tag(true);
}

} // namespace

bool NC_ReadLncName(const std::string &path, std::string &name)
{
    const std::string key = XF_NcFileKey();
    XC_RC4 rc4;
    if (key.empty() || !rc4.Init(key.data(), key.size()))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The text is read as far as the name; the G-code behind it is not.
    std::string text;
    Walk walk = Walk::More;
    bool end = false;
    char chunk[16384];
    while (walk == Walk::More && !end) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        rc4.Decrypt(chunk, static_cast<size_t>(n));
        // The document's text stops at the first NUL.
        const size_t used = ::strnlen(chunk, static_cast<size_t>(n));
        end = used < static_cast<size_t>(n);
        text.append(chunk, used);
        walk = NameFromStart(text, name);
    }
    ::close(fd);
    if (walk == Walk::Found)
        return true;
    XC_Xml doc;
    return NC_ReadLnc(path, doc, &name);
}

bool NC_ReadLnc(const std::string &path, XC_Xml &doc, std::string *name)
{
    if (!doc.LoadOrDefault(path, XF_NcFileKey()))
        return false;
    if (name)
        *name = doc.GetValue("Name");
    return true;
}

bool NC_WriteLnc(const std::string &path, const XC_Xml &doc)
{
    return doc.Save(path, XF_NcFileKey());
}

bool NC_ReadLncGCode(const std::string &path, std::string &gcode)
{
    XC_Xml doc;
    if (!NC_ReadLnc(path, doc))
        return false;
    gcode = doc.GetValue("GCode");
    return true;
}

int NC_DocumentLanguageId()
{
    const int id = XC_Language::GetDefaultLanguageId();
    return id == XC_Language::English ? 1033 : id;
}

bool NC_ConvertNCToLnc(const std::string &path, std::string *written)
{
    // Read whole first: an unreadable file must not become an empty document and be deleted.
    XC_MemSpace buffer;
    if (!g_File.Read(path, buffer)) {
        g_Log.Printf("NC file cannot be read: %s", path.c_str());
        return false;
    }
    const char *data = reinterpret_cast<const char *>(buffer.Data());
    const std::string text = data ? std::string(data, ::strnlen(data, buffer.Size())) : std::string();

    const std::string stem = WithoutExtension(path);
    const size_t slash = stem.rfind('/');
    const std::string name = slash == std::string::npos ? stem : stem.substr(slash + 1);

    XC_Xml doc;
    doc.SetValue("Name", name);
    doc.SetValue("Name" + std::to_string(NC_DocumentLanguageId()), name);
    doc.SetValue("GCode", text);
    const std::string target = FreeDocumentPath(stem);
    if (!NC_WriteLnc(target, doc)) {
        g_Log.Printf("NC document cannot be written: %s", target.c_str());
        return false;
    }
    ::unlink(path.c_str());
    if (written)
        *written = target;
    return true;
}

void NC_ConvertFolder(const std::string &folder, const std::atomic<bool> *stop)
{
    XC_FileList list;
    if (!list.List(folder, "*.nc", 0, XC_FileList::kDirectory))
        return;
    for (int i = 0; i < list.GetCount() && !(stop && stop->load()); ++i)
        NC_ConvertNCToLnc(list.GetFullPath(i));
}

std::vector<NCFileItem> NC_ListNCFiles(const std::string &folder)
{
    std::vector<NCFileItem> items;
    XC_FileList list;
    if (!list.List(folder, "*.*", 0, XC_FileList::kDirectory))
        return items;
    for (int i = 0; i < list.GetCount(); ++i) {
        const std::string name = list.GetName(i);
        const std::string path = list.GetFullPath(i);
        if (XF_WildcardMatch(name, "*.nc")) {
            items.push_back({name, path, false});
        } else if (XF_WildcardMatch(name, "*.lnc")) {
            std::string caption;
            if (NC_ReadLncName(path, caption))
                items.push_back({caption, path, true});
        }
    }
    return items;
}

bool NC_RenameLnc(const std::string &path, const std::string &name)
{
    XC_Xml doc;
    if (!NC_ReadLnc(path, doc))
        return false;
    // A document in the folder that links elsewhere is the user's file there: renaming the item
    // writes the folder's own copy instead of rewriting that file.
    return doc.SetValue("Name", name) && doc.Save(path, XF_NcFileKey(), XC_File::AttributeReplaceLink);
}
