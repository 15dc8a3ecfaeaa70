/*
 * Unpacks zip archives into a folder and packs folder trees into a new archive. Extraction opens
 * the target folder once and checks each entry name with SafeParts. It then reaches the entry's
 * parent folder part by part without following links, and writes each file to a temporary file
 * beside its final name, renaming it over that name only when all its data arrived. Packing is a
 * sequence of calls on one object: Init sets the archive name and callback, AddPath queues entries
 * in three parallel vectors, and WriteZip drains them from the front into a ZipWriter.
 */
#include "XC_ZipFile.h"

#include "FileDescriptor.h"
#include "ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <random>

// One shared packing state; an Init call between two archives clears what the previous one left
// pending.
XC_ZipFile g_ZipFile;

namespace {

// The DOS attribute bit that marks an entry as a folder.
constexpr std::uint32_t DosFolder = 0x10;

// Owns one descriptor and closes it on destruction or Reset; -1 means none, and a moved-from Fd
// holds -1 so it closes nothing.
class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }
    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }
    // Hands the descriptor to the caller, who must close it, so that the destructor no longer
    // will.
    int Release()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }
    // Closes the descriptor held before taking the new one, so a reused Fd never leaks the old
    // one.
    void Reset(int fd = -1)
    {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = fd;
    }

private:
    int m_Fd;
};

// The parts of an entry name, or nothing when the name could reach outside the target folder.
std::optional<std::vector<std::string>> SafeParts(const std::string& name)
{
    // The system reads a name up to its first NUL, so "..<NUL>x" would open "..".
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos)
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop runs up to and including the end so that a trailing "/" yields one more empty part,
    // which is dropped with the "." parts: "a//./b/" gives {"a", "b"}, "a/../b" is refused, and
    // "./" is refused because no part is left.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

// The folder that holds the last part, reached without following any link.
Fd OpenParent(int root, const std::vector<std::string>& parts)
{
    // Works on a duplicate of root so that the Reset calls in the loop close only descriptors made
    // here, never the caller's root.
    Fd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    // Opens every part but the last, one level at a time with O_NOFOLLOW, so a link anywhere on
    // the way makes the result invalid; missing folders are not created here and also give an
    // invalid result.
    for (std::size_t i = 0; i + 1 < parts.size() && folder.Valid(); ++i)
        folder.Reset(::openat(folder.Get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder;
}

bool MakeFolder(int root, const std::vector<std::string>& parts)
{
    const Fd parent = OpenParent(root, parts);
    if (!parent.Valid())
        return false;
    if (::mkdirat(parent.Get(), parts.back().c_str(), 0755) == 0)
        return true;
    struct stat st{};
    // An existing name counts as success only when it is already a folder itself, not a link to
    // one and not a file.
    return errno == EEXIST && ::fstatat(parent.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

// Makes a new, empty, owner-only file in folder under a hidden name ".leaf.pid-counter-random",
// stores that name in name and returns it open for writing.
Fd CreateTemporary(int folder, const std::string& leaf, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "." + leaf + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(random() % 100000);
        Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only a name clash is retried with a new name, up to 100 times; any other error returns
        // the invalid descriptor at once.
        if (fd.Valid() || errno != EEXIST)
            return fd;
    }
    return Fd();
}

// Keeps the entry's Unix permission bits without group or other write, always adding owner read
// and write: 0777 gives 0755, and 0444 gives 0644. An entry not made on Unix, or one with no
// permission bits, gets 0644.
mode_t FileMode(const ZipEntryInfo& info)
{
    if (info.madeOnUnix && (info.unixMode & 0777) != 0)
        return static_cast<mode_t>((info.unixMode & 0755) | S_IRUSR | S_IWUSR);
    return 0644;
}

// NotCreated means no file could be set up or put in place; Damaged means the entry's data failed
// or was short. Only NotCreated is reported to the callback's OnFile.
enum class FileOutcome { Written, NotCreated, Damaged };

FileOutcome ExtractFile(ZipReader& zip, const ZipEntryInfo& info, int root, const std::vector<std::string>& parts)
{
    const Fd parent = OpenParent(root, parts);
    if (!parent.Valid())
        return FileOutcome::NotCreated;
    std::string temporary;
    Fd file = CreateTemporary(parent.Get(), parts.back(), temporary);
    if (!file.Valid())
        return FileOutcome::NotCreated;

    // zip.Read gives the bytes read, 0 at the end of the entry and a negative value on error; the
    // loop stops on either.
    bool ok = zip.OpenEntry();
    std::uint64_t written = 0;
    if (ok) {
        std::vector<char> buffer(XC_ZipFile::RoundSize);
        for (;;) {
            const long n = zip.Read(buffer.data(), buffer.size());
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            if (!platform::WriteAll(file.Get(), buffer.data(), static_cast<std::size_t>(n))) {
                ok = false;
                break;
            }
            written += static_cast<std::uint64_t>(n);
        }
        // CloseEntry is called even after a failed read or write, and a byte count that differs
        // from the entry's size marks a cut-short entry as damaged.
        ok = zip.CloseEntry() && ok && written == info.size;
    }
    if (ok) {
        // The mode is set while the file is still open and hidden; the close result is checked
        // too, because a failed close means the data may not be on disk.
        ok = ::fchmod(file.Get(), FileMode(info)) == 0;
        ok = ::close(file.Release()) == 0 && ok;
        // Only a whole file reaches this rename, so an existing file of that name is never
        // replaced by a partial one.
        if (ok && ::renameat(parent.Get(), temporary.c_str(), parent.Get(), parts.back().c_str()) != 0) {
            ::unlinkat(parent.Get(), temporary.c_str(), 0);
            return FileOutcome::NotCreated;
        }
    }
    // Closes the descriptor before unlinking, so no temporary file is left behind; any existing
    // target file stays untouched.
    if (!ok) {
        file.Reset();
        ::unlinkat(parent.Get(), temporary.c_str(), 0);
        return FileOutcome::Damaged;
    }
    return FileOutcome::Written;
}

}  // namespace

XC_ZipFile::XC_ZipFile()
{
    Init();
}

XC_ZipFile::~XC_ZipFile()
{
    Init();
}

// Also runs in the constructor and destructor; a null archiveName or callback leaves the cleared
// value.
void XC_ZipFile::Init(const char* archiveName, MI_ZipProcess* callback)
{
    m_ArchiveName.clear();
    m_SourcePaths.clear();
    m_NamesInArchive.clear();
    m_Sizes.clear();
    m_FileCount = 0;
    m_TotalBytes = 0;
    m_BytesDone = 0;
    m_Callback = nullptr;
    if (archiveName)
        m_ArchiveName = archiveName;
    if (callback)
        m_Callback = callback;
}

bool XC_ZipFile::ExtractAll(const std::string& archivePath, const std::string& targetFolder,
                            MI_ZipProcess* callback) const
{
    if (archivePath.empty() || targetFolder.empty())
        return false;
    ZipReader zip;
    if (!zip.Open(archivePath))
        return false;
    struct stat st{};
    // A missing target is created one level deep; an existing path that is not a folder fails at
    // the O_DIRECTORY open below instead.
    if (::stat(targetFolder.c_str(), &st) != 0 && ::mkdir(targetFolder.c_str(), 0755) != 0)
        return false;
    const Fd root(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid())
        return false;

    bool result = true;
    for (long index = 0; index < zip.Count(); ++index) {
        ZipEntryInfo info;
        // An entry whose header cannot be read ends the whole extraction with false, even when
        // earlier entries were written.
        if (!zip.Entry(index, info))
            return false;
        // The filter sees the name as stored in the archive, before backslashes become "/".
        if (callback && !callback->OnFilter(info.name))
            continue;
        std::string name = info.name;
        for (char& c : name)
            if (c == '\\')
                c = '/';
        // Used only to tell the callback which file could not be created.
        const std::string fullPath = targetFolder + "/" + name;
        const bool folder = (info.attributes & DosFolder) != 0 || (!name.empty() && name.back() == '/');
        const bool link = info.madeOnUnix && S_ISLNK(info.unixMode);
        // Unsafe names and link entries are not written; they fall through below as NotCreated
        // with a false result.
        const auto parts = SafeParts(name);

        // A folder that cannot be made ends the extraction, since the entries inside it would have
        // no parent to go into.
        if (folder && parts && !link) {
            if (!MakeFolder(root.Get(), *parts))
                return false;
            continue;
        }
        FileOutcome outcome = FileOutcome::NotCreated;
        if (parts && !link && !folder)
            outcome = ExtractFile(zip, info, root.Get(), *parts);
        if (outcome == FileOutcome::Written)
            continue;
        result = false;
        // Stops the loop but still returns false; a Damaged file only makes the result false and
        // the loop goes on.
        if (outcome == FileOutcome::NotCreated && callback && !callback->OnFile(fullPath))
            break;
    }
    return result;
}

namespace {

// What a path below the packed root is, links resolved only when they stay inside the root.
enum class PackKind { File, Folder, Refused };

PackKind KindOf(const std::string& rootReal, const std::string& path, std::string& source, std::uint64_t& size)
{
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0)
        return PackKind::Refused;
    source = path;
    if (S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved))
            return PackKind::Refused;
        const std::string target = resolved;
        if (target.compare(0, rootReal.size() + 1, rootReal + "/") != 0 || ::stat(resolved, &st) != 0 ||
            !S_ISREG(st.st_mode))
            return PackKind::Refused;
        source = target;
    }
    if (S_ISDIR(st.st_mode))
        return PackKind::Folder;
    if (!S_ISREG(st.st_mode))
        return PackKind::Refused;
    size = static_cast<std::uint64_t>(st.st_size);
    return ::access(source.c_str(), R_OK) == 0 ? PackKind::File : PackKind::Refused;
}

// Names in a folder, sorted, without "." and ".."; false when it cannot be read.
bool SortedNames(const std::string& folder, std::vector<std::string>& names)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

bool ReadWhole(const std::string& path, std::string& bytes)
{
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid())
        return false;
    bytes.clear();
    std::vector<char> buffer(XC_ZipFile::RoundSize * 4);
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

// The root is resolved once with realpath; KindOf then uses the resolved root to check that a
// link's target stays inside it.
bool XC_ZipFile::AddPath(const std::string& root, const std::string& relative)
{
    char resolved[PATH_MAX];
    if (root.empty() || relative.empty() || !::realpath(root.c_str(), resolved))
        return false;
    const std::string rootReal = resolved;
    // Queues one file unless the callback's filter rejects its source path. Sizes are kept as
    // decimal text and parsed back in WriteZip, and only filtered-in files count in m_TotalBytes
    // and m_FileCount.
    auto addFile = [this](const std::string& source, const std::string& name, std::uint64_t size) {
        if (m_Callback && !m_Callback->OnFilter(source))
            return;
        m_SourcePaths.push_back(source);
        m_NamesInArchive.push_back(name);
        m_Sizes.push_back(std::to_string(size));
        m_TotalBytes += size;
        ++m_FileCount;
    };

    std::string source;
    std::uint64_t size = 0;
    const PackKind kind = KindOf(rootReal, root + "/" + relative, source, size);
    if (kind == PackKind::Refused)
        return false;
    if (kind == PackKind::File) {
        addFile(source, relative, size);
        return true;
    }

    bool ok = true;
    // A deque drained from the front gives breadth-first order: a folder's sub-folders are queued
    // behind all folders already waiting.
    std::deque<std::string> queue{relative};
    while (!queue.empty()) {
        const std::string folder = queue.front();
        queue.pop_front();
        // A folder's own entry is always queued, with size "0" and without passing the filter,
        // even when the folder cannot be listed.
        m_SourcePaths.push_back(root + "/" + folder);
        m_NamesInArchive.push_back(folder + "/");
        m_Sizes.push_back("0");
        std::vector<std::string> names;
        if (!SortedNames(root + "/" + folder, names)) {
            ok = false;
            continue;
        }
        for (const std::string& name : names) {
            const std::string child = folder + "/" + name;
            // A refused child makes the result false but its siblings are still added.
            switch (KindOf(rootReal, root + "/" + child, source, size)) {
            case PackKind::Folder:
                queue.push_back(child);
                break;
            case PackKind::File:
                addFile(source, child, size);
                break;
            case PackKind::Refused:
                ok = false;
                break;
            }
        }
    }
    return ok;
}

// Each loop pass handles the front entry and then removes it from all three vectors, so on an
// early return the current entry and the ones after it stay pending.
bool XC_ZipFile::WriteZip()
{
    if (m_SourcePaths.empty() || m_ArchiveName.empty())
        return false;
    ZipWriter zip;
    if (!zip.Create(m_ArchiveName))
        return false;
    bool ok = true;
    while (!m_SourcePaths.empty()) {
        const std::string source = m_SourcePaths.front();
        const std::string name = m_NamesInArchive.front();
        struct stat st{};
        // A trailing "/" marks a folder entry made by AddPath; it is added with no data and mode
        // 0755.
        if (!name.empty() && name.back() == '/') {
            ZipWriteOptions options;
            options.folder = true;
            options.unixMode = 0755;
            ok = zip.Add(name, "", options) && ok;
        } else {
            // Returning here skips removing the current entry, so it stays pending with the rest.
            if (m_Callback && !m_Callback->OnFile(source))
                return zip.Close();
            std::string bytes;
            ZipWriteOptions options;
            const bool read = ReadWhole(source, bytes) && ::stat(source.c_str(), &st) == 0;
            // Owner-executable files get 0755, others 0644. If the file could not be read or stat
            // failed, st stays zeroed and gives 0644.
            options.unixMode = (st.st_mode & S_IXUSR) ? 0755 : 0644;
            // When there is no callback, a failed file only turns the result false and the loop
            // goes on; with one, OnFileError decides whether to go on or to stop with false.
            if (!read || !zip.Add(name, bytes, options)) {
                if (m_Callback) {
                    if (!m_Callback->OnFileError(source)) {
                        zip.Close();
                        return false;
                    }
                } else {
                    ok = false;
                }
            }
            // Advances by the size recorded when the entry was queued, whether or not the file was
            // packed.
            m_BytesDone += std::strtoull(m_Sizes.front().c_str(), nullptr, 10);
        }
        m_SourcePaths.erase(m_SourcePaths.begin());
        m_NamesInArchive.erase(m_NamesInArchive.begin());
        m_Sizes.erase(m_Sizes.begin());
    }
    return zip.Close() && ok;
}
