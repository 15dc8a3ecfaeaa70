/*
 * Wraps minizip's unzip and zip handles. ZipReader keeps the index of minizip's current entry in
 * m_Current, so Entry steps forward one file at a time and only rewinds on a jump. OpenEntry, Read
 * and CloseEntry then act on that current entry, so Entry must come first. ZipWriter writes each
 * entry whole in Add and keeps any failure in m_Failed, so Close reports false if an earlier Add
 * failed.
 */
#include "ZipArchive.h"

#include <sys/stat.h>

#include <unzip.h>
#include <zip.h>

#include <vector>

namespace {
// The Unix host code that zip keeps in the upper byte of an entry's "version made by" field.
constexpr unsigned HostUnix = 3;
constexpr std::uint32_t DosFolder = 0x10;
}  // namespace

bool ZipReader::Open(const std::string& path)
{
    Close();
    m_Zip = unzOpen64(path.c_str());
    if (!m_Zip)
        return false;
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(m_Zip, &global) != UNZ_OK) {
        Close();
        return false;
    }
    // The entry count is read once at open; Entry rejects indices outside 0..Count-1.
    m_Count = static_cast<long>(global.number_entry);
    m_Current = -1;
    return true;
}

void ZipReader::Close()
{
    if (m_Zip)
        unzClose(m_Zip);
    m_Zip = nullptr;
    m_Count = 0;
    m_Current = -1;
}

bool ZipReader::Entry(long index, ZipEntryInfo& info)
{
    if (!m_Zip || index < 0 || index >= m_Count)
        return false;
    if (index != m_Current) {
        int rc = UNZ_OK;
        // Moving to m_Current+1 takes one step. Any other target, including going back, walks from
        // the first entry, so reading in order costs one step per entry while a random jump costs
        // a walk from the start.
        if (index == m_Current + 1 && m_Current >= 0) {
            rc = unzGoToNextFile(m_Zip);
        } else {
            rc = unzGoToFirstFile(m_Zip);
            for (long i = 0; rc == UNZ_OK && i < index; ++i)
                rc = unzGoToNextFile(m_Zip);
        }
        if (rc != UNZ_OK) {
            // After a failed move the position is unknown, so m_Current is reset and the next call
            // walks from the first entry.
            m_Current = -1;
            return false;
        }
        m_Current = index;
    }
    unz_file_info64 file{};
    // The first call only learns the name length; the second fills a buffer one byte longer,
    // leaving room for the terminator.
    if (unzGetCurrentFileInfo64(m_Zip, &file, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    std::vector<char> name(file.size_filename + 1, '\0');
    if (unzGetCurrentFileInfo64(m_Zip, &file, name.data(), static_cast<uLong>(name.size()), nullptr, 0,
                                nullptr, 0) != UNZ_OK)
        return false;
    info.name.assign(name.data(), file.size_filename);
    // The low 16 bits hold the DOS bits and, for Unix-made entries, the high 16 bits hold st_mode,
    // e.g. 0x41ED0010 gives attributes 0x10 and mode 040755.
    info.attributes = static_cast<std::uint32_t>(file.external_fa & 0xFFFF);
    info.madeOnUnix = (file.version >> 8) == HostUnix;
    info.unixMode = info.madeOnUnix ? static_cast<std::uint32_t>(file.external_fa >> 16) : 0;
    info.size = file.uncompressed_size;
    return true;
}

bool ZipReader::OpenEntry()
{
    return m_Zip && m_Current >= 0 && unzOpenCurrentFile(m_Zip) == UNZ_OK;
}

long ZipReader::Read(char* buffer, std::size_t size)
{
    if (!m_Zip)
        return -1;
    return unzReadCurrentFile(m_Zip, buffer, static_cast<unsigned>(size));
}

bool ZipReader::CloseEntry()
{
    return m_Zip && unzCloseCurrentFile(m_Zip) == UNZ_OK;
}

ZipWriter::~ZipWriter()
{
    // An archive that was never passed to Close is still finished here, and the result of that
    // close is dropped.
    if (m_Zip)
        zipClose(m_Zip, nullptr);
}

bool ZipWriter::Create(const std::string& path)
{
    m_Zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    m_Failed = false;
    return m_Zip != nullptr;
}

bool ZipWriter::Add(const std::string& name, const std::string& bytes, const ZipWriteOptions& options)
{
    if (!m_Zip)
        return false;
    zip_fileinfo info{};
    // The fixed date is 1 January 1980, the start of the DOS date range; tm_mon stays 0, which is
    // January.
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    std::uint32_t mode = options.unixMode;
    // A mode without type bits gets S_IFDIR or S_IFREG, e.g. the default 0644 becomes 0100644 for
    // a file; type bits passed by the caller are kept.
    if ((mode & S_IFMT) == 0)
        mode |= options.folder ? S_IFDIR : S_IFREG;
    // The Unix mode goes into the upper 16 bits only for Unix-made entries; folders also get DOS
    // bit 0x10.
    info.external_fa = (options.folder ? DosFolder : 0) | (options.madeOnUnix ? mode << 16 : 0);
    // A "made by" value of 20 means format 2.0; Unix entries also carry host 3 in the upper byte.
    const uLong madeBy = options.madeOnUnix ? (HostUnix << 8) | 20 : 20;
    // Folders and store requests use method 0 (stored); everything else is deflated, with negative
    // window bits giving the raw deflate stream that zip entries hold.
    const int method = options.store || options.folder ? 0 : Z_DEFLATED;
    bool ok = zipOpenNewFileInZip4_64(m_Zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                      Z_DEFAULT_STRATEGY, nullptr, 0, madeBy, 0, 0) == ZIP_OK;
    if (ok && !bytes.empty())
        ok = zipWriteInFileInZip(m_Zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
    // The entry is closed even after a failed open or write, and the close is evaluated first so
    // that it always runs.
    ok = zipCloseFileInZip(m_Zip) == ZIP_OK && ok;
    m_Failed = m_Failed || !ok;
    return ok;
}

bool ZipWriter::Close()
{
    if (!m_Zip)
        return false;
    // Close always drops the handle, and it reports false when closing the archive failed or any
    // earlier Add failed.
    const bool ok = zipClose(m_Zip, nullptr) == ZIP_OK && !m_Failed;
    m_Zip = nullptr;
    return ok;
}
