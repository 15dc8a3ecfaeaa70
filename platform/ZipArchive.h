#pragma once
// Zip archives over minizip: a reader that walks the entries in order and a writer for the archives
// the build and the tests make. Neither knows anything about folders on disk.

#include <cstddef>
#include <cstdint>
#include <string>

struct ZipEntryInfo {
    std::string name;              // as stored, separators untouched
    std::uint32_t attributes = 0;  // the DOS attribute bits: 0x10 folder, 0x01 read-only
    bool madeOnUnix = false;
    std::uint32_t unixMode = 0;    // st_mode bits when made on Unix, else 0
    std::uint64_t size = 0;        // uncompressed
};

class ZipReader {
public:
    ZipReader() = default;
    ~ZipReader() { Close(); }
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool Open(const std::string& path);  // false when missing or not a zip archive
    void Close();
    long Count() const { return m_Count; }
    bool Entry(long index, ZipEntryInfo& info);  // makes the entry current
    bool OpenEntry();
    // Bytes of the current entry: the count read, 0 at its end, negative on an error.
    long Read(char* buffer, std::size_t size);
    bool CloseEntry();  // false when the data failed its CRC or could not be read

private:
    void* m_Zip = nullptr;
    long m_Count = 0;
    long m_Current = -1;
};

struct ZipWriteOptions {
    bool folder = false;
    bool madeOnUnix = true;
    std::uint32_t unixMode = 0644;  // permission and type bits; the type bits of a plain file are added
    bool store = false;             // no compression
};

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    bool Create(const std::string& path);
    // Entry times are fixed (1 January 1980) so that the same input gives the same archive.
    bool Add(const std::string& name, const std::string& bytes, const ZipWriteOptions& options = {});
    bool Close();

private:
    void* m_Zip = nullptr;
    bool m_Failed = false;
};
