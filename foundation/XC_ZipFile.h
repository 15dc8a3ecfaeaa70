#pragma once
// Unpacks zip archives (the program's resources, downloaded updates) into a folder, and packs a
// folder tree into an archive (the installer's packer mode).

#include <cstdint>
#include <string>
#include <vector>

// Callbacks of an extraction or of the installer's archive creation.
class MI_ZipProcess {
public:
    virtual ~MI_ZipProcess() = default;
    virtual bool OnFilter(const std::string& name) = 0;     // false leaves the entry or file out
    virtual bool OnFile(const std::string& path) = 0;       // extraction: a file could not be created; false stops
    virtual bool OnFileError(const std::string& path) = 0;  // creation only
};

class XC_ZipFile {
public:
    static constexpr std::size_t RoundSize = 16384;

    XC_ZipFile();
    ~XC_ZipFile();

    // Clears the creation state, then takes the archive name and the callback when given.
    void Init(const char* archiveName = nullptr, MI_ZipProcess* callback = nullptr);

    // Unpacks every entry under targetFolder (created when missing, one level only). True when every
    // entry was written. Entry names are checked first: "\" counts as "/", and absolute names, names
    // with a ".." part or a NUL byte, links and paths through an existing link are refused. A file whose data is
    // damaged or cut short leaves nothing behind; an existing file is replaced only by a whole one.
    // A file that cannot be written makes the result false and the others are still unpacked (the
    // callback's OnFile may stop that); a folder that cannot be made ends the extraction.
    bool ExtractAll(const std::string& archivePath, const std::string& targetFolder,
                    MI_ZipProcess* callback = nullptr) const;

    // Adds root/relative (a file, or a folder with its whole tree) to the pending entries. A folder is
    // walked breadth first: its own entry ("name/"), then its files by name, its sub-folders after all
    // folders of the level above. Names in the archive are relative to root with "/". A symbolic link
    // is packed only when it leads to a file inside root; any other link, a missing path or a file that
    // cannot be read gives false (the rest of the tree is still added).
    bool AddPath(const std::string& root, const std::string& relative);
    // Writes the pending entries into a new archive at the archive name. False when nothing is pending,
    // the archive cannot be made, a file could not be packed (the callback's OnFileError may decide to
    // go on instead) or the archive cannot be finished. OnFile false ends early with true, the rest
    // left pending.
    bool WriteZip();
    std::size_t PendingCount() const { return m_SourcePaths.size(); }

private:
    // State of the installer's archive creation.
    std::string m_ArchiveName;
    std::vector<std::string> m_SourcePaths;
    std::vector<std::string> m_NamesInArchive;
    std::vector<std::string> m_Sizes;
    int m_FileCount = 0;
    std::uint64_t m_TotalBytes = 0;
    std::uint64_t m_BytesDone = 0;
    MI_ZipProcess* m_Callback = nullptr;
};

extern XC_ZipFile g_ZipFile;
