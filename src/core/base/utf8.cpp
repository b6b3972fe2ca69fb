/*
 * Decodes UTF-8 one character at a time. Each sequence is checked against the length and allowed
 * second-byte range of its lead byte. The validity check and the sanitizer both step through the
 * text by the length the decoder reports, so a malformed run counts as a single step.
 */
#include "core/base/utf8.hpp"

namespace corvessa {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1, true};
    // Length and allowed second-byte range of each lead byte; the ranges rule
    // out overlong forms, surrogates and points beyond U+10FFFF.
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        need = 1;
    else if (lead == 0xE0)
        need = 2, low = 0xA0;
    else if (lead == 0xED)
        need = 2, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF)
        need = 2;
    else if (lead == 0xF0)
        need = 3, low = 0x90;
    else if (lead == 0xF4)
        need = 3, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3)
        need = 3;
    // Keeps only the lead byte's payload bits. For lead 0xE2 (need 2), 0x3F >> 2 is 0x0F, which
    // gives 0x2. Then 0x82 and 0xAC add 0x02 and 0x2C, six bits each, to make 0x20AC.
    char32_t point = lead & (0x3F >> need);
    std::size_t end = at + 1;
    // Stops at the first byte outside its allowed range, or at the end of the text. `end` then
    // marks the longest valid start.
    for (std::size_t got = 0; got < need && end < text.size(); ++got, ++end) {
        unsigned char next = byte(end);
        bool fits = got == 0 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits) break;
        point = (point << 6) | (next & 0x3F);
    }
    // A cut-short "\xE2\x82" has end - at == 2, not 3, so it falls through and becomes one
    // replacement of length 2.
    if (need > 0 && end - at == need + 1) return {point, need + 1, true};
    // An unknown lead byte such as 0x80 or 0xC0 leaves need at 0 and end at at + 1, so it is
    // replaced with length 1.
    return {kReplacement, end - at, false};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        Utf8Char c = decode_utf8(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string sanitize_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        Utf8Char c = decode_utf8(text, i);
        if (c.valid)
            out.append(text.substr(i, c.length));
        else
            out += "\xEF\xBF\xBD";
        i += c.length;
    }
    return out;
}

}  // namespace corvessa
