/*
 * Encodes bytes as Base64, three input bytes to four characters, with CR LF after every 64
 * characters and after a last, shorter line.
 */
#include "XF_Base64.h"

namespace {
constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t LineLength = 64;
}

int XF_Base64Encode(const unsigned char* in, std::size_t inLength, char* out, std::size_t* outLength)
{
    const std::size_t chars = 4 * ((inLength + 2) / 3);
    // Three characters of padding and line breaks per line: 100 input bytes give 4 * 34 = 136
    // characters on 3 lines, needing 136 + 6 = 142 bytes.
    const std::size_t needed = chars + 2 * ((chars + LineLength - 1) / LineLength);
    if (!out) {
        *outLength = needed;
        return 0;
    }
    if (*outLength < needed) {
        *outLength = needed;
        return -1;
    }
    std::size_t written = 0;
    std::size_t onLine = 0;
    auto put = [&](char c) {
        out[written++] = c;
        if (++onLine == LineLength) {
            out[written++] = '\r';
            out[written++] = '\n';
            onLine = 0;
        }
    };
    for (std::size_t i = 0; i < inLength; i += 3) {
        const std::size_t left = inLength - i;
        const unsigned v = (in[i] << 16) | (left > 1 ? in[i + 1] << 8 : 0) | (left > 2 ? in[i + 2] : 0);
        put(Alphabet[(v >> 18) & 63]);
        put(Alphabet[(v >> 12) & 63]);
        put(left > 1 ? Alphabet[(v >> 6) & 63] : '=');
        put(left > 2 ? Alphabet[v & 63] : '=');
    }
    // A line of exactly 64 characters already got its CR LF from put.
    if (onLine != 0) {
        out[written++] = '\r';
        out[written++] = '\n';
    }
    *outLength = written;
    return 0;
}
