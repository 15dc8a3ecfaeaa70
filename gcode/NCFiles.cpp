#include "NCFiles.h"

#include "XC_File.h"
#include "XC_FileList.h"
#include "XC_Keys.h"
#include "XC_Language.h"
#include "XC_Log.h"
#include "XC_MemSpace.h"
#include "XF_Text.h"

#include <cstring>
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

} // namespace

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

void NC_ConvertFolder(const std::string &folder)
{
    XC_FileList list;
    if (!list.List(folder, "*.nc", 0, XC_FileList::kDirectory))
        return;
    for (int i = 0; i < list.GetCount(); ++i)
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
            XC_Xml doc;
            std::string caption;
            if (NC_ReadLnc(path, doc, &caption))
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
