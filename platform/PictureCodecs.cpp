/*
 * Decodes JPEG-2000 (through OpenJPEG) and WMF (through libwmf's gd drawing device) from a byte
 * buffer into a top-down QImage. Each decoder first checks the content's leading bytes, then reads
 * only the picture's size and refuses it before any pixel memory is requested. Both check the
 * pixel count against Picture::SizeFits and each side against kMaxSide. Only the pixel-count limit
 * sets `tooLarge`, and that flag is only ever raised, never cleared. Failures return a null image
 * and put the reason in `error`; library objects are released on every path.
 */
#include "PictureCodecs.h"

#include "Picture.h"

#include <openjpeg.h>

#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <libwmf/gd/gd.h>

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace picture_codecs {

namespace {

// Both signatures are compared only as prefixes of the data: the longer one selects the JP2 codec
// and the shorter one the J2K codec in DecodeJpeg2000.
constexpr std::uint8_t kJp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJ2kCodestream[] = {0xFF, 0x4F, 0xFF, 0x51};
// A side beyond this is no usable picture, however few pixels it holds.
constexpr std::uint64_t kMaxSide = 32767;

// False when the data is shorter than the magic, so memcmp never reads past `size`.
bool StartsWith(const std::uint8_t* data, std::size_t size, const std::uint8_t* magic, std::size_t n)
{
    return size >= n && std::memcmp(data, magic, n) == 0;
}

// Little-endian readers with no bounds check; callers must already know that 2 or 4 bytes are
// there.
unsigned Le16(const std::uint8_t* p) { return unsigned(p[0]) | unsigned(p[1]) << 8; }
std::uint32_t Le32(const std::uint8_t* p) { return std::uint32_t(Le16(p)) | std::uint32_t(Le16(p + 2)) << 16; }

// A read cursor over the caller's bytes, which are not copied, so they must outlive the decode.
// The three callbacks below keep pos within 0..size.
struct MemorySource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos;
};

// Returns OPJ_SIZE_T(-1) once the end is reached, which OpenJPEG takes as end of stream. Otherwise
// it copies up to count bytes and fewer at the tail: with 10 bytes left and count 4096 it returns
// 10.
OPJ_SIZE_T ReadMemory(void* buffer, OPJ_SIZE_T count, void* user)
{
    auto* src = static_cast<MemorySource*>(user);
    if (src->pos >= src->size)
        return OPJ_SIZE_T(-1);
    const std::size_t n = std::min<std::size_t>(count, src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return n;
}

// Clamps in both directions (backwards no further than the start, forwards no further than the
// end) and returns the distance actually moved, so the library sees a short skip.
OPJ_OFF_T SkipMemory(OPJ_OFF_T count, void* user)
{
    auto* src = static_cast<MemorySource*>(user);
    if (count < 0) {
        const std::size_t back = std::min<std::size_t>(std::size_t(-count), src->pos);
        src->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const std::size_t n = std::min<std::size_t>(std::size_t(count), src->size - src->pos);
    src->pos += n;
    return OPJ_OFF_T(n);
}

// Absolute seek: an offset equal to size (the end) is allowed, while a negative one or one past
// the end is refused and leaves pos unchanged.
OPJ_BOOL SeekMemory(OPJ_OFF_T offset, void* user)
{
    auto* src = static_cast<MemorySource*>(user);
    if (offset < 0 || std::size_t(offset) > src->size)
        return OPJ_FALSE;
    src->pos = std::size_t(offset);
    return OPJ_TRUE;
}

// Keeps only the latest error, with trailing line breaks stripped so it can follow ": " in the
// message built by DecodeJpeg2000.
void KeepMessage(const char* msg, void* user)
{
    auto* last = static_cast<std::string*>(user);
    *last = msg ? msg : "";
    while (!last->empty() && (last->back() == '\n' || last->back() == '\r'))
        last->pop_back();
}

void IgnoreMessage(const char*, void*) {}

// A component sample scaled to 0..255.
struct Channel {
    const opj_image_comp_t* comp;
    int shift;
    int max;

    // shift lifts signed samples into 0..max: for a signed prec of 8, shift is 128, so -128 maps
    // to 0 and 127 to 255. max is capped at prec 31 so that 1 << prec never overflows int.
    explicit Channel(const opj_image_comp_t* c)
        : comp(c), shift(c->sgnd ? 1 << (c->prec - 1) : 0), max(c->prec >= 31 ? 0x7fffffff : (1 << c->prec) - 1) {}

    // Maps picture coordinates onto this component's own grid, so subsampled components are
    // stretched: with comp w 50 and width 100, x 99 gives column 49. Products are widened to 64
    // bits first. Value example for prec 12: sample 2048 gives 2048*255/4095 = 127, and anything
    // outside 0..255 is clamped.
    int At(unsigned x, unsigned y, unsigned width, unsigned height) const
    {
        const unsigned cx = std::min<unsigned>(comp->w - 1, unsigned(std::uint64_t(x) * comp->w / width));
        const unsigned cy = std::min<unsigned>(comp->h - 1, unsigned(std::uint64_t(y) * comp->h / height));
        const long long v = (long long)comp->data[std::size_t(cy) * comp->w + cx] + shift;
        return int(std::clamp<long long>(v * 255 / max, 0, 255));
    }
};

} // namespace

// Content test only; the file name plays no part.
bool LooksLikeJpeg2000(const std::uint8_t* data, std::size_t size)
{
    return StartsWith(data, size, kJp2Signature, sizeof kJp2Signature)
        || StartsWith(data, size, kJ2kCodestream, sizeof kJ2kCodestream);
}

// Content-only test that DecodeWmf relies on. A file with the placeable value passes only with at
// least 22 bytes, because its first word then never matches the plain-header types.
bool LooksLikeWmf(const std::uint8_t* data, std::size_t size)
{
    if (size >= 22 && Le32(data) == 0x9AC6CDD7u)
        return true; // placeable header
    // Plain header: type 1 (memory) or 2 (disk), header size 9 words, version 0x0100 or 0x0300.
    return size >= 18 && (Le16(data) == 1 || Le16(data) == 2) && Le16(data + 2) == 9
        && (Le16(data + 4) == 0x0100 || Le16(data + 4) == 0x0300);
}

// Reads the header first, checks the size, decodes, and then converts the components into 32-bit
// pixels.
QImage DecodeJpeg2000(const std::uint8_t* data, std::size_t size, std::string& error, bool& tooLarge)
{
    const bool jp2 = StartsWith(data, size, kJp2Signature, sizeof kJp2Signature);
    if (!jp2 && !StartsWith(data, size, kJ2kCodestream, sizeof kJ2kCodestream)) {
        error = "not a JPEG-2000 picture";
        return {};
    }
    // src lives on this stack frame, so no free function is given to the stream for it.
    MemorySource src{data, size, 0};
    std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)> stream(opj_stream_default_create(OPJ_TRUE),
                                                                        &opj_stream_destroy);
    std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)> codec(
        opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), &opj_destroy_codec);
    if (!stream || !codec) {
        error = "cannot start the JPEG-2000 decoder";
        return {};
    }
    opj_stream_set_user_data(stream.get(), &src, nullptr);
    opj_stream_set_user_data_length(stream.get(), size);
    opj_stream_set_read_function(stream.get(), &ReadMemory);
    opj_stream_set_skip_function(stream.get(), &SkipMemory);
    opj_stream_set_seek_function(stream.get(), &SeekMemory);

    std::string last;
    opj_set_error_handler(codec.get(), &KeepMessage, &last);
    opj_set_warning_handler(codec.get(), &IgnoreMessage, nullptr);
    opj_set_info_handler(codec.get(), &IgnoreMessage, nullptr);

    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    opj_image_t* raw = nullptr;
    // `image` takes whatever the header read produced, even on failure, so it is freed on every
    // return. It is declared after codec and stream and is therefore destroyed before them.
    bool ok = opj_setup_decoder(codec.get(), &params) && opj_read_header(stream.get(), codec.get(), &raw);
    std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)> image(raw, &opj_image_destroy);
    if (ok && image) {
        // Checked before opj_decode, so the memory for oversized samples is never requested. A
        // 40000 x 1 picture fits the pixel count but fails kMaxSide, giving "unusable size" with
        // tooLarge left as it was.
        const std::uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
        const bool fits = Picture::SizeFits(w, h);
        tooLarge = tooLarge || !fits;
        ok = w > 0 && h > 0 && fits && w <= kMaxSide && h <= kMaxSide;
        if (!ok)
            last = fits ? "picture of an unusable size" : "picture too large";
    }
    ok = ok && opj_decode(codec.get(), stream.get(), image.get()) && opj_end_decompress(codec.get(), stream.get());
    if (!ok || !image || image->numcomps == 0) {
        error = "cannot read the JPEG-2000 picture" + (last.empty() ? std::string() : ": " + last);
        return {};
    }
    for (OPJ_UINT32 i = 0; i < image->numcomps; ++i) {
        const opj_image_comp_t& c = image->comps[i];
        // Null data or an empty grid would break Channel::At, and a prec outside 1..31 would
        // overflow Channel's shift or max.
        if (!c.data || c.w == 0 || c.h == 0 || c.prec < 1 || c.prec > 31) {
            error = "cannot read the JPEG-2000 picture: unsupported components";
            return {};
        }
    }

    // The output takes component 0's grid, and Channel::At stretches the others onto it.
    const unsigned width = image->comps[0].w, height = image->comps[0].h;
    // 1 component means grey, 2 grey plus alpha, 3 colour, and 4 or more colour with the last as
    // alpha. For grey, c1 and c2 reuse component 0, so r = g = b. ca reuses component 0 when there
    // is no alpha, but it is not read then.
    const bool colour = image->numcomps >= 3;
    const bool alpha = image->numcomps == 2 || image->numcomps >= 4;
    const bool ycc = colour && image->color_space == OPJ_CLRSPC_SYCC;
    const Channel c0(&image->comps[0]);
    const Channel c1(&image->comps[colour ? 1 : 0]);
    const Channel c2(&image->comps[colour ? 2 : 0]);
    const Channel ca(&image->comps[alpha ? image->numcomps - 1 : 0]);

    // isNull here means QImage could not allocate the pixels.
    QImage out(int(width), int(height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (out.isNull()) {
        error = "not enough memory for the picture";
        return {};
    }
    for (unsigned y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
        for (unsigned x = 0; x < width; ++x) {
            int r = c0.At(x, y, width, height), g = c1.At(x, y, width, height), b = c2.At(x, y, width, height);
            // Converts YCbCr to RGB with chroma centred on 128, rounds by adding 0.5 and clamps
            // each channel to 0..255.
            if (ycc) {
                const double yy = r, cb = g - 128.0, cr = b - 128.0;
                r = std::clamp(int(yy + 1.402 * cr + 0.5), 0, 255);
                g = std::clamp(int(yy - 0.344136 * cb - 0.714136 * cr + 0.5), 0, 255);
                b = std::clamp(int(yy + 1.772 * cb + 0.5), 0, 255);
            }
            line[x] = qRgba(r, g, b, alpha ? ca.At(x, y, width, height) : 255);
        }
    }
    return out;
}

namespace {

// The library hands over its drawing surface and never frees it; these are its three blocks.
void FreeSurface(void* surface)
{
    auto* im = static_cast<gdImagePtr>(surface);
    if (!im)
        return;
    std::free(im->_tpixels);
    std::free(im->tpixels);
    std::free(im->polyInts);
    std::free(im);
}

} // namespace

// Opens the bytes in libwmf, scans the drawing bounds, takes the display size at 96 dpi, plays the
// drawing into a gd surface and copies that surface into an ARGB image.
QImage DecodeWmf(const std::uint8_t* data, std::size_t size, std::string& error, bool& tooLarge)
{
    if (!LooksLikeWmf(data, size)) {
        error = "not a WMF picture";
        return {};
    }
    wmfAPI* api = nullptr;
    wmfAPI_Options options;
    // The options are zeroed so that every field the flags do not name stays null; only `function`
    // is set, as WMF_OPT_FUNCTION announces.
    std::memset(&options, 0, sizeof options);
    options.function = wmf_gd_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    // A failed create may still leave api allocated; it is destroyed here because the guard is
    // made only after success.
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api)
            wmf_api_destroy(api);
        error = "cannot read WMF pictures: the WMF library could not start";
        return {};
    }
    std::unique_ptr<wmfAPI, decltype(&wmf_api_destroy)> guard(api, &wmf_api_destroy);
    wmf_gd_t* device = WMF_GD_GetData(api);
    // The copy also outlives every call that uses the api, up to wmf_mem_close.
    std::vector<unsigned char> copy(data, data + size); // the library wants a writable buffer
    device->type = wmf_gd_image;

    wmfD_Rect bbox;
    unsigned int width = 0, height = 0;
    const bool opened = wmf_mem_open(api, copy.data(), long(copy.size())) == wmf_E_None;
    bool ok = opened && wmf_scan(api, 0, &bbox) == wmf_E_None
        && wmf_display_size(api, &width, &height, 96, 96) == wmf_E_None;
    // Size checks come before wmf_play, so no drawing surface is made for a refused size. The
    // memory source is closed here because this early return skips the common close below.
    if (ok && (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide || !Picture::SizeFits(width, height))) {
        wmf_mem_close(api);
        const bool fits = Picture::SizeFits(width, height);
        tooLarge = tooLarge || !fits;
        error = fits ? "cannot read the WMF picture: unusable size" : "the WMF picture is too large";
        return {};
    }
    // Reached only when size is at least 22 (see LooksLikeWmf), so the header fields at offsets
    // 6..15 are readable. The drawing bounds found by the scan are replaced with the header's
    // frame.
    if (ok && Le32(data) == 0x9AC6CDD7u) {
        // A placeable file frames the whole page, not just what is drawn on it (in points).
        const double inch = Le16(data + 14) ? Le16(data + 14) : 1440;
        // The frame coordinates are signed 16-bit values; abs keeps a reversed frame's size
        // positive.
        const auto left = std::int16_t(Le16(data + 6)), top = std::int16_t(Le16(data + 8));
        const auto right = std::int16_t(Le16(data + 10)), bottom = std::int16_t(Le16(data + 12));
        bbox.TL.x = 0;
        bbox.TL.y = 0;
        bbox.BR.x = float(std::abs(right - left) * 72.0 / inch);
        bbox.BR.y = float(std::abs(bottom - top) * 72.0 / inch);
    }
    // The device needs the bounds and the pixel size before playing, because wmf_play draws into a
    // surface of that size.
    if (ok) {
        device->bbox = bbox;
        device->width = width;
        device->height = height;
        ok = wmf_play(api, 0, &bbox) == wmf_E_None;
    }
    QImage out;
    if (ok && device->gd_image) {
        // The surface is read row by row from the top, with `width` pixels per row.
        const int* pixels = wmf_gd_image_pixels(device->gd_image);
        out = QImage(int(width), int(height), QImage::Format_ARGB32);
        for (unsigned y = 0; pixels && !out.isNull() && y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(int(y)));
            for (unsigned x = 0; x < width; ++x) {
                const unsigned c = unsigned(pixels[std::size_t(y) * width + x]);
                // gd alpha runs 0 (opaque) to 127 (clear), while Qt's runs 255 to 0: a gd value of
                // 64 gives 255 - 64*255/127 = 127.
                const int alpha = 255 - int((c >> 24) & 0x7f) * 255 / 127; // 0 opaque .. 127 clear
                line[x] = qRgba(int(c >> 16) & 0xff, int(c >> 8) & 0xff, int(c) & 0xff, alpha);
            }
        }
        // Without pixels the loop never ran, so the image is dropped and the error below is set.
        if (!pixels)
            out = QImage();
    }
    // Freed on every path after play, and the pointer is cleared so the device no longer refers to
    // freed memory.
    FreeSurface(device->gd_image);
    device->gd_image = nullptr;
    if (opened)
        wmf_mem_close(api);
    // One generic message covers every failure after the library has started.
    if (out.isNull())
        error = "cannot read the WMF picture";
    return out;
}

} // namespace picture_codecs
