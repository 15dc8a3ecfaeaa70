/*
 * Reads and writes whole files with POSIX calls. Write never changes the target in place. It
 * builds a uniquely named temporary file in the target's folder, sets its mode, flushes it and
 * renames it over the target. It then flushes the folder so the rename itself is on disk. Read and
 * ReadText load a file into an XC_MemSpace, and Sync flushes an existing file.
 */
#include "XC_File.h"

#include "XC_MemSpace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

XC_File g_File;

namespace {

// Loops because write may store only part of the data; an interrupted call is retried, and any
// other error gives false.
bool WriteAll(int fd, const uint8_t *data, size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// "a.txt" gives ".", "/a.txt" gives "/", and "x/y/a.txt" gives "x/y".
std::string FolderOf(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

void SyncFolder(const std::string &folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool XC_File::Write(const std::string &path, const void *data, size_t length, unsigned attributes) const
{
    if (path.empty())
        return false;
    if (data == nullptr)
        length = 0;

    // Writing through a link keeps the link, as writing in place would.
    std::string target = path;
    struct stat st;
    const bool replaceLink = attributes & AttributeReplaceLink;
    const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    // When realpath fails, the path itself stays the target, so the rename lands on the link.
    if (link && !replaceLink) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) != nullptr)
            target = resolved;
    }
    // With AttributeReplaceLink a link counts as new, so its target's mode is not copied;
    // otherwise st keeps the existing target's mode for use below.
    const bool existed = !(link && replaceLink) && ::stat(target.c_str(), &st) == 0;

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    // The process id and a shared counter keep names apart between processes and threads. Only a
    // name clash (EEXIST) is retried, up to 100 times.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    mode_t mode = 0;
    bool setMode = false;
    if (existed) {
        mode = st.st_mode & 07777;
        setMode = true;
    }
    // Executable overrides the kept mode, and read-only is applied after it: 0644 with ReadOnly
    // gives 0444, and Executable with ReadOnly gives 0555.
    if (attributes & AttributeExecutable) {
        mode = 0755;
        setMode = true;
    }
    if (attributes & AttributeReadOnly) {
        if (!existed) {
            struct stat tst;
            // A new file takes the mode it was created with (0666 less the umask) and loses its
            // write bits.
            mode = ::fstat(fd, &tst) == 0 ? (tst.st_mode & 07777) : 0444;
        }
        mode &= ~static_cast<mode_t>(0222);
        setMode = true;
    }

    bool ok = WriteAll(fd, static_cast<const uint8_t *>(data), length);
    if (ok && setMode)
        ::fchmod(fd, mode);
    ok = ok && ::fsync(fd) == 0;
    // The descriptor is closed even after an earlier failure, and a failing close also makes the
    // whole write fail.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    // On any failure the temporary file is removed and the target stays as it was.
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

bool XC_File::Read(const std::string &path, XC_MemSpace &buffer) const
{
    if (path.empty())
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) {
        buffer.Resize(0);
        ::close(fd);
        return true;
    }
    if (buffer.Resize(size, 0) == nullptr) {
        ::close(fd);
        return false;
    }
    size_t done = 0;
    // A read of 0 bytes or an error before size bytes have arrived ends the loop, and the call
    // returns false. A file that grew meanwhile is read only up to its size at fstat.
    while (done < size) {
        ssize_t n = ::read(fd, buffer.Data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == size;
}

std::string XC_File::ReadText(const std::string &path) const
{
    XC_MemSpace buffer;
    if (!Read(path, buffer) || buffer.Size() == 0)
        return {};
    const char *text = reinterpret_cast<const char *>(buffer.Data());
    return std::string(text, ::strnlen(text, buffer.Size()));
}

bool XC_File::Sync(const std::string &path) const
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    // Both the flush and the close must succeed.
    return ::close(fd) == 0 && synced;
}
