#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvessa {

// Arrays and objects nest at most this deep in JSON read from outside. Every
// later step must handle what gets through: the writers recurse once per
// level, and the web view's script parser fails a few thousand levels down
// on a reply written into a page. Real replies nest a handful of levels.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Why and where a JSON text could not be read. Lines and columns count from
// 1, columns in characters.
struct JsonFault {
    std::string reason;
    std::size_t line = 1;
    std::size_t column = 1;

    // "<reason> at line <line>, column <column>"
    std::string text() const;
};

struct JsonRead {
    nlohmann::json value;  // null when reading failed
    std::optional<JsonFault> fault;

    explicit operator bool() const { return !fault; }
};

// A whole number written without fraction or exponent that no 64-bit
// integer holds: its value, when `value` is one. As a plain floating-point
// number it would keep no trace of how it was written, and a settings field
// must tell 18446744073709551616 (out of range) from 1.8446744073709551616e19
// (not an integer), so read_json keeps such a number marked. Everywhere else
// it stands for its floating-point value: `compact_json` writes it as that
// number and `type_name_of` names it "floating-point number".
std::optional<double> big_integer(const nlohmann::json& value);

// How a failure text names the type of a JSON value: "integer",
// "floating-point number", "string", "null" and so on.
std::string type_name_of(const nlohmann::json& value);

// The program's one way of writing JSON text: compact, object keys in
// ascending order, invalid UTF-8 replaced. Never throws.
std::string compact_json(const nlohmann::json& value);

// Reads one JSON value with nothing but blanks around it (a byte-order mark
// is no blank) and nested at most kMaxJsonDepth levels. Never throws.
JsonRead read_json(std::string_view text);

}  // namespace corvessa
