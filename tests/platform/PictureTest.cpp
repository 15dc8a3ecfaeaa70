/*
 * Checks Picture, which stores pixels with row 0 at the bottom, against test images built in code.
 * QImageWriter encodes a 3 x 2 sample as BMP, PNG, TIFF and JPEG, while TGA, GIF, JPEG-2000
 * (through openjpeg) and a placeable WMF are assembled byte by byte, so every decode starts from
 * known input. ExpectSample compares a Picture with the sample, flipping rows on the way. Further
 * tests cover grey weights, resampling, reuse of pixels by Create, formats chosen by file name,
 * failed decodes that leave the old picture in place, and headers patched to claim sizes that must
 * be refused as too large.
 */
#include "Picture.h"

#include <gtest/gtest.h>
#include <openjpeg.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A 3 x 2 picture whose pixels are all different; row 0 of the QImage is the top.
QImage SampleImage()
{
    // The six colours differ from one another, so any swap of rows or columns shows up as a wrong
    // pixel.
    QImage img(3, 2, QImage::Format_RGB32);
    const QRgb top[3] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    const QRgb bottom[3] = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(200, 100, 50)};
    for (int x = 0; x < 3; ++x) {
        img.setPixel(x, 0, top[x]);
        img.setPixel(x, 1, bottom[x]);
    }
    return img;
}

// The image goes through QImageWriter into an in-memory buffer. A failed write is recorded as a
// test failure, but whatever bytes exist, possibly none, are still returned.
std::vector<unsigned char> Encode(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(img)) << format << ": " << writer.errorString().toStdString();
    return {bytes.begin(), bytes.end()};
}

// Uncompressed 24-bit TGA with its rows stored bottom first.
std::vector<unsigned char> EncodeTga(const QImage& img)
{
    // Byte 2 = 2 marks an uncompressed true-colour file, and byte 16 = 24 sets three bytes per
    // pixel. Bytes 12 and 14 take only the low byte of width and height, so this works only for
    // sizes under 256. The descriptor byte stays 0, which means a bottom-left origin and matches
    // the bottom-first row order below.
    std::vector<unsigned char> out(18, 0);
    out[2] = 2;
    out[12] = (unsigned char)img.width();
    out[14] = (unsigned char)img.height();
    out[16] = 24;
    for (int y = img.height() - 1; y >= 0; --y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            out.push_back((unsigned char)qBlue(c));
            out.push_back((unsigned char)qGreen(c));
            out.push_back((unsigned char)qRed(c));
        }
    return out;
}

// An 8-colour GIF whose LZW codes never outgrow 4 bits: clear, one code a pixel, end.
std::vector<unsigned char> EncodeGif(const QImage& img)
{
    // The palette grows in order of first appearance. codes opens with clear code 8 and ends with
    // end code 9, as a 3-bit minimum code size requires. For the six distinct sample colours this
    // gives 8, 0, 1, 2, 3, 4, 5, 9, which is eight codes.
    std::vector<QRgb> palette;
    std::vector<int> codes = {8};
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y) | 0xff000000u;
            auto it = std::find(palette.begin(), palette.end(), c);
            if (it == palette.end())
                it = palette.insert(palette.end(), c);
            codes.push_back(int(it - palette.begin()));
        }
    codes.push_back(9);
    EXPECT_LE(palette.size(), 8u);
    EXPECT_LE(codes.size(), 8u); // more codes would widen them to 5 bits
    palette.resize(8, qRgb(0, 0, 0));
    std::vector<unsigned char> out = {'G', 'I', 'F', '8', '9', 'a'};
    // Logical screen descriptor: width and height as 16-bit little-endian values with high byte 0,
    // then 0xF2 (global table present, size field 2, so 2^(2+1) = 8 entries), background index 0
    // and aspect 0.
    out.insert(out.end(), {(unsigned char)img.width(), 0, (unsigned char)img.height(), 0, 0xF2, 0, 0});
    for (QRgb c : palette)
        out.insert(out.end(), {(unsigned char)qRed(c), (unsigned char)qGreen(c), (unsigned char)qBlue(c)});
    // Image descriptor at position 0,0 with the image size and no local table, followed by LZW
    // minimum code size 3.
    out.insert(out.end(), {0x2C, 0, 0, 0, 0, (unsigned char)img.width(), 0, (unsigned char)img.height(), 0, 0, 3});
    // Each code takes 4 bits, low nibble first, so code i goes into byte i / 2. Eight codes fill
    // (8 * 4 + 7) / 8 = 4 bytes, which go out as one sub-block, then the block terminator 0 and
    // the trailer 0x3B.
    std::vector<unsigned char> packed((codes.size() * 4 + 7) / 8, 0);
    for (std::size_t i = 0; i < codes.size(); ++i)
        packed[i / 2] |= (unsigned char)(codes[i] << (4 * (i % 2)));
    out.push_back((unsigned char)packed.size());
    out.insert(out.end(), packed.begin(), packed.end());
    out.insert(out.end(), {0, 0x3B});
    return out;
}

// Stream callbacks for openjpeg, all using the output vector as user data. Write appends, skip
// pads with zero bytes, and seek always reports failure.
OPJ_SIZE_T WriteBytes(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* out = static_cast<std::vector<unsigned char>*>(user);
    out->insert(out->end(), static_cast<unsigned char*>(buffer), static_cast<unsigned char*>(buffer) + n);
    return n;
}
OPJ_OFF_T SkipBytes(OPJ_OFF_T n, void* user)
{
    auto* out = static_cast<std::vector<unsigned char>*>(user);
    out->resize(out->size() + std::size_t(n));
    return n;
}
OPJ_BOOL SeekBytes(OPJ_OFF_T, void*) { return OPJ_FALSE; }

// A lossless JPEG-2000 codestream of the image.
std::vector<unsigned char> EncodeJ2k(const QImage& img)
{
    // Three 8-bit components at full resolution (dx = dy = 1) in sRGB, filled from the QImage with
    // its top row first.
    opj_image_cmptparm_t parms[3];
    std::memset(parms, 0, sizeof parms);
    for (auto& p : parms) {
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(img.width());
        p.h = OPJ_UINT32(img.height());
        p.prec = 8;
    }
    opj_image_t* image = opj_image_create(3, parms, OPJ_CLRSPC_SRGB);
    image->x1 = OPJ_UINT32(img.width());
    image->y1 = OPJ_UINT32(img.height());
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            const int i = y * img.width() + x;
            image->comps[0].data[i] = qRed(c);
            image->comps[1].data[i] = qGreen(c);
            image->comps[2].data[i] = qBlue(c);
        }
    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    params.numresolution = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
    std::vector<unsigned char> out;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, &WriteBytes);
    opj_stream_set_skip_function(stream, &SkipBytes);
    opj_stream_set_seek_function(stream, &SeekBytes);
    // The chain stops at the first step that fails. The stream, codec and image are destroyed
    // either way, and out may then hold a partial codestream.
    const bool ok = opj_setup_encoder(codec, &params, image) && opj_start_compress(codec, image, stream)
        && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    EXPECT_TRUE(ok);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    return out;
}

// Little-endian writers for the WMF bytes. Put32 writes the low 16-bit word first.
void Put16(std::vector<unsigned char>& v, unsigned x) { v.push_back(x & 0xff); v.push_back((x >> 8) & 0xff); }
void Put32(std::vector<unsigned char>& v, unsigned x) { Put16(v, x & 0xffff); Put16(v, x >> 16); }

// A placeable metafile 40 x 20 units at 96 units an inch: a red rectangle over the left half.
std::vector<unsigned char> MakeWmf()
{
    // Placeable header: key, handle 0, bounding box 0, 0, 40, 20, 96 units per inch and reserved
    // 0. That is ten 16-bit words, and their XOR follows as the checksum, making the header 22
    // bytes.
    std::vector<unsigned char> head;
    Put32(head, 0x9AC6CDD7u);
    Put16(head, 0);
    for (unsigned v : {0u, 0u, 40u, 20u})
        Put16(head, v);
    Put16(head, 96);
    Put32(head, 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < head.size(); i += 2)
        sum ^= unsigned(head[i]) | unsigned(head[i + 1]) << 8;
    Put16(head, sum);

    std::vector<unsigned char> recs;
    // Each record holds its size in 16-bit words (3 for the size and function fields plus one per
    // parameter), then the function, then the parameters. The rectangle's right edge at 21 in a
    // 40-wide window covers just over the left half.
    auto record = [&recs](unsigned fn, std::initializer_list<unsigned> words) {
        Put32(recs, unsigned(3 + words.size()));
        Put16(recs, fn);
        for (unsigned w : words)
            Put16(recs, w);
    };
    record(0x020B, {0, 0});        // window origin
    record(0x020C, {20, 40});      // window extent (y, x)
    record(0x02FC, {0, 0x00FF, 0, 0}); // solid brush, colour 0x0000FF (red)
    record(0x012D, {0});           // select it
    record(0x02FA, {5, 0, 0, 0, 0}); // null pen
    record(0x012D, {1});
    record(0x041B, {21, 21, 0, 0}); // rectangle: bottom, right, top, left
    record(0x0000, {});

    // Standard header: type 1, header size 9 words, version 0x0300, and total size in words (these
    // 18 bytes plus the records). Then 2 objects (brush and pen), a largest record of 8 words (the
    // pen: 3 + 5), and 0 parameters.
    std::vector<unsigned char> meta;
    Put16(meta, 1);
    Put16(meta, 9);
    Put16(meta, 0x0300);
    Put32(meta, unsigned((18 + recs.size()) / 2));
    Put16(meta, 2);
    Put32(meta, 8);
    Put16(meta, 0);
    head.insert(head.end(), meta.begin(), meta.end());
    head.insert(head.end(), recs.begin(), recs.end());
    return head;
}

// Picture row y is QImage row 1 - y; for example Picture (0,0) is the QImage's black pixel at
// (0,1). A failed ASSERT here returns only from this helper, and the calling test goes on.
void ExpectSample(const Picture& p, const std::string& what)
{
    ASSERT_TRUE(p.IsValid()) << what;
    ASSERT_EQ(p.Width(), 3) << what;
    ASSERT_EQ(p.Height(), 2) << what;
    const QImage img = SampleImage();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(p.Colour(x, y), img.pixel(x, 1 - y)) << what << " pixel " << x << "," << y;
}

} // namespace

TEST(Picture, RowsAreAddressedFromTheBottomAndGreyUsesOwnWeights)
{
    const Picture p = Picture::FromImage(SampleImage());
    // Bottom-left is the image's lower-left pixel; top row is row 1.
    EXPECT_EQ(p.Colour(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(p.Colour(0, 1), qRgb(255, 0, 0));
    EXPECT_EQ(p.Colour(2, 1), qRgb(0, 0, 255));
    // Grey is (117 * blue + 601 * green + 306 * red) >> 10. Pure red gives 255 * 306 = 78030 >> 10
    // = 76, green gives 153255 >> 10 = 149, blue gives 29835 >> 10 = 29, and white gives exactly
    // 255.
    EXPECT_EQ(p.Grey(0, 1), 76);  // red (Qt's grey would be 87)
    EXPECT_EQ(p.Grey(1, 1), 149); // green
    EXPECT_EQ(p.Grey(2, 1), 29);  // blue
    EXPECT_EQ(p.Grey(1, 0), 255); // white
    // 5850 + 60100 + 61200 = 127150, and 127150 >> 10 = 124.
    EXPECT_EQ(p.Grey(2, 0), (50 * 117 + 100 * 601 + 200 * 306) >> 10);

    Picture g = p;
    g.ConvertToGrey();
    EXPECT_EQ(g.Colour(0, 1), qRgb(76, 76, 76));
    EXPECT_EQ(p.Colour(0, 1), qRgb(255, 0, 0)) << "copies are independent";
    g.SetColour(1, 0, qRgb(1, 2, 3));
    // With two rows, Picture row 0 is QImage row 1.
    EXPECT_EQ(g.Image().pixel(1, 1), qRgb(1, 2, 3)) << "setting (1,0) writes the bottom scan line";
}

TEST(Picture, DecodesEveryFormatByHintAndByContent)
{
    struct Case {
        const char* name;
        int code;
        std::vector<unsigned char> bytes;
    };
    const QImage img = SampleImage();
    const std::vector<Case> cases = {
        {"bmp", Picture::Bmp, Encode(img, "bmp")},
        {"png", Picture::Png, Encode(img, "png")},
        {"gif", Picture::Gif, EncodeGif(img)},
        {"tiff", Picture::Tiff, Encode(img, "tiff")},
        {"tga", Picture::Tga, EncodeTga(img)},
        {"jpeg2000", Picture::Jpeg2000, EncodeJ2k(img)},
    };
    // Every format must decode three ways: with its own code, by content with Unknown, and under a
    // wrong code. The last two can pass only if the content decides when the hint does not fit.
    // TGA is left out of both.
    for (const Case& c : cases) {
        Picture hinted, detected, wrongHint;
        EXPECT_TRUE(hinted.Decode(c.bytes.data(), c.bytes.size(), c.code)) << c.name << ": " << hinted.ErrorText();
        ExpectSample(hinted, std::string(c.name) + " by hint");
        if (c.code != Picture::Tga) { // TGA has no signature to detect it by
            EXPECT_TRUE(detected.Decode(c.bytes.data(), c.bytes.size(), Picture::Unknown)) << c.name;
            ExpectSample(detected, std::string(c.name) + " by content");
        }
        const int wrong = c.code == Picture::Jpeg ? Picture::Png : Picture::Jpeg;
        if (c.code != Picture::Tga) {
            EXPECT_TRUE(wrongHint.Decode(c.bytes.data(), c.bytes.size(), wrong)) << c.name << " named wrongly";
            ExpectSample(wrongHint, std::string(c.name) + " named wrongly");
        }
    }

    // JPEG is lossy: only the size and rough colours survive.
    QImage big(16, 8, QImage::Format_RGB32);
    // A flat light grey should come through JPEG within 3 levels at an inner pixel.
    big.fill(qRgb(250, 250, 250));
    const auto jpeg = Encode(big, "jpeg");
    Picture j;
    ASSERT_TRUE(j.Decode(jpeg.data(), jpeg.size(), Picture::Jpeg));
    EXPECT_EQ(j.Width(), 16);
    EXPECT_EQ(j.Height(), 8);
    EXPECT_NEAR(j.Grey(3, 3), 250, 3);
}

TEST(Picture, ReadsWmfThroughLibwmf)
{
    const auto wmf = MakeWmf();
    Picture p;
    ASSERT_TRUE(p.Decode(wmf.data(), wmf.size(), Picture::Wmf)) << p.ErrorText();
    ASSERT_GT(p.Width(), 20);
    ASSERT_GT(p.Height(), 10);
    // A point a quarter of the way across falls inside the red rectangle. A point three quarters
    // across was never painted and must come out white.
    EXPECT_EQ(p.Colour(p.Width() / 4, p.Height() / 2), qRgb(255, 0, 0));
    EXPECT_EQ(p.Colour(p.Width() * 3 / 4, p.Height() / 2), qRgb(255, 255, 255));

    Picture detected;
    EXPECT_TRUE(detected.Decode(wmf.data(), wmf.size(), Picture::Unknown)) << detected.ErrorText();

    // A damaged metafile is refused with a message, never a crash.
    std::vector<unsigned char> cut(wmf.begin(), wmf.begin() + 40);
    // The cut keeps exactly the 22-byte placeable header and the 18-byte standard header, with no
    // records after them.
    Picture broken;
    EXPECT_FALSE(broken.Decode(cut.data(), cut.size(), Picture::Wmf));
    EXPECT_NE(broken.ErrorText().find("cannot read"), std::string::npos) << broken.ErrorText();
}

TEST(Picture, FailedDecodeKeepsThePictureAndSaysWhy)
{
    Picture p = Picture::FromImage(SampleImage());
    const std::vector<std::vector<unsigned char>> bad = {
        {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'},
        {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0}, // JPEG-2000 codestream cut short
        {},
    };
    // Each bad input is tried under each code. Every attempt must fail with a message and leave
    // the sample that FromImage set up unchanged, and a missing file under Load behaves the same
    // way.
    for (const auto& bytes : bad) {
        for (int code : {int(Picture::Unknown), int(Picture::Png), int(Picture::Jpeg2000), int(Picture::Wmf)}) {
            EXPECT_FALSE(p.Decode(bytes.data(), bytes.size(), code)) << "code " << code;
            EXPECT_FALSE(p.ErrorText().empty());
            ExpectSample(p, "after a failed decode");
        }
    }
    EXPECT_FALSE(p.Load("/nonexistent/picture.png"));
    EXPECT_FALSE(p.ErrorText().empty());
    ExpectSample(p, "after a failed load");
}

TEST(Picture, TransparentPixelsBecomeWhite)
{
    QImage img(3, 1, QImage::Format_ARGB32);
    img.setPixel(0, 0, qRgba(0, 0, 0, 0));     // fully transparent black
    img.setPixel(1, 0, qRgba(0, 0, 0, 255));   // opaque black
    img.setPixel(2, 0, qRgba(0, 0, 0, 128));   // half black over white
    const auto png = Encode(img, "png");
    Picture p;
    ASSERT_TRUE(p.Decode(png.data(), png.size(), Picture::Png));
    EXPECT_EQ(p.Colour(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(p.Colour(1, 0), qRgb(0, 0, 0));
    // Half alpha over white: 255 * (255 - 128) / 255 = 127. The last check shows that FromImage
    // flattens onto white as well.
    EXPECT_EQ(p.Colour(2, 0), qRgb(127, 127, 127));
    EXPECT_EQ(Picture::FromImage(img).Colour(0, 0), qRgb(255, 255, 255));
}

// Each source pixel encodes its own column in red and its bottom-up row in green, so every result
// pixel shows which source pixel it came from.
TEST(Picture, NearestResamplingTakesFloorOfTheScaledIndexFromTheBottomLeft)
{
    // Each pixel's red is its column, its green its bottom-up row.
    Picture p(5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            p.SetColour(x, y, qRgb(x, y, 0));
    struct Case {
        int w, h;
        std::vector<int> cols, rows;
    };
    // The expected tables follow floor(x * 5 / w) and floor(y * 4 / h). For width 3 this gives 0,
    // 5/3 -> 1, 10/3 -> 3, and for height 6 it gives 0, 0, 1, 2, 2, 3. The last case, at the same
    // size, is the identity.
    const std::vector<Case> cases = {
        {3, 3, {0, 1, 3}, {0, 1, 2}},
        {2, 1, {0, 2}, {0}},
        {7, 6, {0, 0, 1, 2, 2, 3, 4}, {0, 0, 1, 2, 2, 3}},
        {5, 4, {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        Picture r = p;
        ASSERT_TRUE(r.ResampleNearest(c.w, c.h));
        ASSERT_EQ(r.Width(), c.w);
        ASSERT_EQ(r.Height(), c.h);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                EXPECT_EQ(r.Colour(x, y), qRgb(c.cols[x], c.rows[y], 0)) << c.w << "x" << c.h << " at " << x << "," << y;
    }
    // A zero width is refused, and the picture keeps its old size.
    Picture r = p;
    EXPECT_FALSE(r.ResampleNearest(0, 3));
    EXPECT_EQ(r.Width(), 5);
}

TEST(Picture, SmoothShrinkAveragesAndCreateRejectsEmptySizes)
{
    // A 2 x 2 checkerboard of two black and two white pixels averages to 127.5, so one smooth
    // pixel should be close to 127.
    Picture p(2, 2, qRgb(255, 255, 255));
    p.SetColour(0, 0, qRgb(0, 0, 0));
    p.SetColour(1, 1, qRgb(0, 0, 0));
    ASSERT_TRUE(p.ResampleSmooth(1, 1));
    EXPECT_NEAR(p.Grey(0, 0), 127, 2);

    // Create with a zero side fails and leaves an empty Picture invalid. A later valid Create
    // works on the same object.
    Picture e;
    EXPECT_FALSE(e.Create(0, 5));
    EXPECT_FALSE(e.IsValid());
    EXPECT_TRUE(e.Create(4, 3, qRgb(255, 255, 255)));
    EXPECT_EQ(e.Grey(3, 2), 255);
}

TEST(Picture, CreateAgainAtTheSameSizeNeverWritesIntoASharedPicture)
{
    // After the copy, a and shared use the same pixels. Create must then give a new pixels of its
    // own so that shared keeps its red.
    Picture a(4, 3, qRgb(255, 0, 0));
    const Picture shared = a;
    ASSERT_TRUE(a.Create(4, 3, qRgb(0, 0, 255))); // shared: new pixels
    EXPECT_EQ(shared.Colour(3, 2), qRgb(255, 0, 0));
    EXPECT_EQ(a.Colour(3, 2), qRgb(0, 0, 255));
    // Once a no longer shares, Create at the same 4 x 3 size keeps the same buffer and refills it,
    // which the unchanged Row(0) pointer shows. A new 3 x 4 shape still leaves shared untouched.
    const QRgb* pixels = a.Row(0);
    ASSERT_TRUE(a.Create(4, 3, qRgb(0, 255, 0))); // its own: the same pixels, filled anew
    EXPECT_EQ(a.Row(0), pixels);
    EXPECT_EQ(a.Colour(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(a.Colour(3, 2), qRgb(0, 255, 0));
    ASSERT_TRUE(a.Create(3, 4, qRgb(0, 0, 0)));
    EXPECT_EQ(a.Width(), 3);
    EXPECT_EQ(a.Height(), 4);
    EXPECT_EQ(shared.Colour(0, 0), qRgb(255, 0, 0));
}

TEST(Picture, FormatFromNameByExtension)
{
    // Extensions match without regard to case, a directory part is ignored, an unknown extension
    // gives Unknown, and so does a name with no dot at all.
    const std::vector<std::pair<std::string, int>> cases = {
        {"a.tga", Picture::Tga},         {"a.WMF", Picture::Wmf},   {"a.tif", Picture::Tiff},
        {"a.Tiff", Picture::Tiff},       {"a.gif", Picture::Gif},   {"a.bmp", Picture::Bmp},
        {"a.png", Picture::Png},         {"PHOTO.JPEG", Picture::Jpeg}, {"x/y.jpg", Picture::Jpeg},
        {"a.jp2", Picture::Jpeg2000},    {"photo.webp", Picture::Unknown}, {"png", Picture::Unknown},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(Picture::FormatFromName(name), code) << name;
}

namespace {

// These writers overwrite bytes at fixed offsets of an existing vector and never grow it.
// Big-endian is used for PNG, JPEG and JPEG-2000 headers, little-endian for BMP, GIF and TGA.
void PutBig32(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + std::size_t(i)] = (unsigned char)(x >> (24 - 8 * i));
}
void PutBig16(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x)
{
    v[at] = (unsigned char)(x >> 8);
    v[at + 1] = (unsigned char)x;
}
void PutLittle(std::vector<unsigned char>& v, std::size_t at, std::uint32_t x, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        v[at + std::size_t(i)] = (unsigned char)(x >> (8 * i));
}

std::uint32_t Crc32(const unsigned char* p, std::size_t n)
{
    // Bitwise CRC-32 with the reflected polynomial 0xEDB88320. 0u - (c & 1u) is all ones when the
    // low bit is set, which brings the polynomial in without a branch. A patched PNG header needs
    // a fresh CRC, or it would be refused as damaged rather than as too large.
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A small valid file of each format whose header claims width x height: no decoder may make the
// pixel buffer, and each must say "too large" rather than a generic failure.
std::vector<unsigned char> ClaimingSize(int format, std::uint32_t w, std::uint32_t h)
{
    // Each case starts from a valid encoding of the 3 x 2 sample and patches only the size fields.
    // A format without a case, such as TIFF, gives an empty vector.
    const QImage small = SampleImage();
    std::vector<unsigned char> v;
    switch (format) {
    case Picture::Png:
        // The 8-byte signature and the IHDR length and type put width at 16 and height at 20. The
        // CRC covers type plus the 13 data bytes, 17 bytes from offset 12, and is stored at 29.
        v = Encode(small, "png");
        PutBig32(v, 16, w);
        PutBig32(v, 20, h);
        PutBig32(v, 29, Crc32(v.data() + 12, 17)); // IHDR's type and data
        break;
    case Picture::Jpeg: {
        v = Encode(small, "jpeg");
        std::size_t at = 2; // the frame header: marker, length, precision, height, width
        // Searches for a baseline (C0) or progressive (C2) frame marker. Height sits 5 bytes past
        // the marker and width 7 bytes past it.
        while (at + 9 < v.size() && !(v[at] == 0xff && (v[at + 1] == 0xc0 || v[at + 1] == 0xc2)))
            ++at;
        PutBig16(v, at + 5, h);
        PutBig16(v, at + 7, w);
        break;
    }
    case Picture::Bmp:
        v = Encode(small, "bmp");
        // Width and height of the info header at offsets 18 and 22, 32 bits each.
        PutLittle(v, 18, w, 4);
        PutLittle(v, 22, h, 4);
        break;
    case Picture::Gif:
        v = EncodeGif(small);
        // Screen size at 6 and 8. The image descriptor starts at 13 + 24 = 37 and holds its own
        // width at +5 and height at +7, so both places claim the size.
        PutLittle(v, 6, w, 2);
        PutLittle(v, 8, h, 2);
        PutLittle(v, 13 + 24 + 5, w, 2); // the image descriptor after the 8-colour table
        PutLittle(v, 13 + 24 + 7, h, 2);
        break;
    case Picture::Tga:
        v = EncodeTga(small);
        // Here the full 16 bits are written, unlike EncodeTga, which sets only the low bytes.
        PutLittle(v, 12, w, 2);
        PutLittle(v, 14, h, 2);
        break;
    case Picture::Jpeg2000:
        v = EncodeJ2k(small);
        // The tile size is patched too, so that one tile covers the whole claimed picture.
        PutBig32(v, 8, w); // the SIZ marker: picture and one tile of that size
        PutBig32(v, 12, h);
        PutBig32(v, 24, w);
        PutBig32(v, 28, h);
        break;
    }
    return v;
}

} // namespace

TEST(Picture, PicturesBeyondTheSizeLimitsAreRefusedAsTooLargeByEveryDecoder)
{
    // Each claimed size is far beyond the pixels the file actually holds. 16385 x 16385 is one
    // step above 16384 on each side.
    const struct {
        const char* name;
        int format;
        std::uint32_t w, h;
    } cases[] = {
        {"png 20000 x 20000", Picture::Png, 20000, 20000},
        {"bmp 20000 x 20000", Picture::Bmp, 20000, 20000},
        {"bmp 16385 x 16385 (just above the limit)", Picture::Bmp, 16385, 16385},
        {"jpeg 20000 x 20000", Picture::Jpeg, 20000, 20000},
        {"gif 20000 x 20000", Picture::Gif, 20000, 20000},
        {"tga 20000 x 20000", Picture::Tga, 20000, 20000},
        {"jpeg-2000 20000 x 20000", Picture::Jpeg2000, 20000, 20000},
    };
    // Each file is tried under its own code and under Unknown. Each attempt must fail, set
    // TooLarge, and leave the earlier sample in place.
    for (const auto& c : cases) {
        const auto bytes = ClaimingSize(c.format, c.w, c.h);
        for (int hint : {c.format, int(Picture::Unknown)}) {
            if (c.format == Picture::Tga && hint == Picture::Unknown)
                continue; // a TGA has no signature to be found by
            Picture p = Picture::FromImage(SampleImage());
            EXPECT_FALSE(p.Decode(bytes.data(), bytes.size(), hint)) << c.name << " hint " << hint;
            EXPECT_TRUE(p.TooLarge()) << c.name << " hint " << hint << ": " << p.ErrorText();
            ExpectSample(p, "after a too-large decode");
        }
    }
    // The flag belongs to the last decode: a broken file afterwards is no longer "too large".
    Picture p;
    // TooLarge must follow the most recent decode. A failed decode for another reason clears it,
    // and so does a successful one.
    const auto huge = ClaimingSize(Picture::Png, 20000, 20000);
    EXPECT_FALSE(p.Decode(huge.data(), huge.size(), Picture::Png));
    const std::string junk = "not a picture";
    EXPECT_FALSE(p.Decode(junk.data(), junk.size(), Picture::Png));
    EXPECT_FALSE(p.TooLarge());
    // Text that starts like a BMP but has no BMP header is damaged, not large.
    const std::string bm = "BM this is some text, not a picture at all";
    EXPECT_FALSE(p.Decode(bm.data(), bm.size(), Picture::Bmp));
    EXPECT_FALSE(p.TooLarge());
    const auto fine = Encode(SampleImage(), "png");
    EXPECT_TRUE(p.Decode(fine.data(), fine.size(), Picture::Png));
    EXPECT_FALSE(p.TooLarge());
}
