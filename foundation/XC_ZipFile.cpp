#include "XC_ZipFile.h"

#include "FileDescriptor.h"
#include "ZipArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <random>

XC_ZipFile g_ZipFile;

namespace {

constexpr std::uint32_t DosFolder = 0x10;

class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }
    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }
    int Release()
    {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }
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
    if (name.empty() || name[0] == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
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
    Fd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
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
    return errno == EEXIST && ::fstatat(parent.Get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(st.st_mode);
}

Fd CreateTemporary(int folder, const std::string& leaf, std::string& name)
{
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = "." + leaf + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(random() % 100000);
        Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.Valid() || errno != EEXIST)
            return fd;
    }
    return Fd();
}

mode_t FileMode(const ZipEntryInfo& info)
{
    if (info.madeOnUnix && (info.unixMode & 0777) != 0)
        return static_cast<mode_t>((info.unixMode & 0755) | S_IRUSR | S_IWUSR);
    return 0644;
}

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
        ok = zip.CloseEntry() && ok && written == info.size;
    }
    if (ok) {
        ok = ::fchmod(file.Get(), FileMode(info)) == 0;
        ok = ::close(file.Release()) == 0 && ok;
        if (ok && ::renameat(parent.Get(), temporary.c_str(), parent.Get(), parts.back().c_str()) != 0) {
            ::unlinkat(parent.Get(), temporary.c_str(), 0);
            return FileOutcome::NotCreated;
        }
    }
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
    if (::stat(targetFolder.c_str(), &st) != 0 && ::mkdir(targetFolder.c_str(), 0755) != 0)
        return false;
    const Fd root(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.Valid())
        return false;

    bool result = true;
    for (long index = 0; index < zip.Count(); ++index) {
        ZipEntryInfo info;
        if (!zip.Entry(index, info))
            return false;
        if (callback && !callback->OnFilter(info.name))
            continue;
        std::string name = info.name;
        for (char& c : name)
            if (c == '\\')
                c = '/';
        const std::string fullPath = targetFolder + "/" + name;
        const bool folder = (info.attributes & DosFolder) != 0 || (!name.empty() && name.back() == '/');
        const bool link = info.madeOnUnix && S_ISLNK(info.unixMode);
        const auto parts = SafeParts(name);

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
        if (outcome == FileOutcome::NotCreated && callback && !callback->OnFile(fullPath))
            break;
    }
    return result;
}
