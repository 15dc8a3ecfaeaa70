#pragma once
// Decoders for the picture formats Qt does not read: JPEG-2000 (OpenJPEG) and WMF (libwmf).

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <string>

namespace picture_codecs {

bool LooksLikeJpeg2000(const std::uint8_t* data, std::size_t size);
bool LooksLikeWmf(const std::uint8_t* data, std::size_t size);

// Each returns a non-null image (possibly with alpha) or sets `error`, and sets `tooLarge` when the
// picture is beyond Picture's size limits.
QImage DecodeJpeg2000(const std::uint8_t* data, std::size_t size, std::string& error, bool& tooLarge);
QImage DecodeWmf(const std::uint8_t* data, std::size_t size, std::string& error, bool& tooLarge);

} // namespace picture_codecs
