/*
 * Checks that XC_MD5 gives the same uppercase hex digest whether its input comes as a string, a
 * buffer, a series of Update calls or a file. It also checks that a failed hash leaves the earlier
 * digest in place. The incremental path needs Init, then any number of Update calls, then Final,
 * before DigestText reports the result.
 */
#include "TempFolder.h"
#include "XC_MD5.h"

#include <gtest/gtest.h>

namespace {
const char *const EmptyDigest = "D41D8CD98F00B204E9800998ECF8427E";
}

TEST(XC_MD5, Rfc1321SuiteInUpperCase)
{
    const struct { const char *text, *digest; } cases[] = {
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    // A freshly constructed object already reports the empty-input digest, so DigestText has a
    // defined value before any hash is run.
    EXPECT_EQ(XC_MD5().DigestText(), EmptyDigest);
    for (const auto &c : cases) {
        XC_MD5 md5;
        ASSERT_TRUE(md5.HashString(c.text));
        EXPECT_EQ(md5.DigestText(), c.digest) << c.text;
    }
    // A million "a" fed in uneven pieces.
    const std::string piece(999, 'a');
    XC_MD5 md5;
    md5.Init();
    // Pieces of 999 bytes do not divide a million: done reaches 999 * 1001 = 999999 after 1001
    // calls, and a final call adds 1 byte. Since 999 = 15 * 64 + 39, almost no piece ends on a
    // 64-byte block edge.
    for (size_t done = 0; done < 1000000; done += std::min<size_t>(999, 1000000 - done))
        md5.Update(piece.data(), std::min<size_t>(999, 1000000 - done));
    md5.Final();
    EXPECT_EQ(md5.DigestText(), "7707D6AE4E027C70EEA2A935C2296F21");
}

TEST(XC_MD5, BufferChunksAndFileAgreeAroundBlockEdges)
{
    TempFolder dir;
    // The lengths straddle the 55/56 byte point where MD5 padding needs an extra block, and the
    // edges of 64- and 1024-byte spans.
    for (size_t length : {1u, 55u, 56u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 5000u}) {
        std::string data(length, '\0');
        for (size_t i = 0; i < length; ++i)
            data[i] = static_cast<char>(i * 7 + 3);
        XC_MD5 whole;
        ASSERT_TRUE(whole.HashBuffer(data.data(), data.size()));

        XC_MD5 chunked;
        chunked.Init();
        // Chunk sizes cycle through 1, 4, 13, 40, 51, 14, 43, 60, and so on (step * 3 % 70 + 1),
        // so every size stays between 1 and 70 and the chunks cross block edges at varied offsets.
        for (size_t at = 0, step = 1; at < length; at += step, step = step * 3 % 70 + 1)
            chunked.Update(data.data() + at, std::min(step, length - at));
        chunked.Final();
        EXPECT_EQ(chunked.DigestText(), whole.DigestText()) << length;

        const std::string path = dir.File("f" + std::to_string(length));
        TempFolder::WriteBytes(path, data);
        XC_MD5 file;
        ASSERT_TRUE(file.HashFile(path));
        EXPECT_EQ(file.DigestText(), whole.DigestText()) << length;
    }
    TempFolder::WriteBytes(dir.File("empty"), "");
    XC_MD5 md5;
    // The result is not checked here; the "abc" digest only has to be replaced by the empty file's
    // digest.
    md5.HashString("abc");
    ASSERT_TRUE(md5.HashFile(dir.File("empty")));
    EXPECT_EQ(md5.DigestText(), EmptyDigest);
}

TEST(XC_MD5, FailuresKeepThePreviousDigest)
{
    TempFolder dir;
    XC_MD5 md5;
    ASSERT_TRUE(md5.HashString("abc"));
    const std::string abc = md5.DigestText();
    // An empty string and a zero-length buffer count as failures rather than giving the empty
    // digest, unlike a default-constructed object or an empty file.
    EXPECT_FALSE(md5.HashString(""));
    EXPECT_FALSE(md5.HashBuffer("x", 0));
    EXPECT_FALSE(md5.HashFile(dir.File("missing")));
    EXPECT_FALSE(md5.HashFile(dir.Path())); // opens, but every read fails
    EXPECT_EQ(md5.DigestText(), abc);
}
