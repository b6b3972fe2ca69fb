#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvessa {

// One character read from UTF-8 text. A malformed sequence (a stray or cut
// short sequence, an overlong form, a surrogate, a point above U+10FFFF) is
// U+FFFD with `valid` false, and `length` covers its longest valid start, so
// one replacement stands for it.
struct Utf8Char {
    char32_t point = 0;
    std::size_t length = 1;
    bool valid = true;
};

// The character that starts at byte `at`, which must lie inside `text`.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view text);

// Copies `text` with every malformed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace corvessa
