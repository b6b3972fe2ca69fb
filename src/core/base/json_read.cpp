#include "core/base/json_read.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <exception>

#include "core/base/utf8.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

// The mark of a big integer: a binary value, which JSON text never yields,
// holding the number's floating-point value.
constexpr std::uint64_t kBigIntegerSubtype = 0x6269676e;  // "bign"
using DoubleBytes = std::array<std::uint8_t, sizeof(double)>;

Json::binary_t big_integer_mark(double value) {
    const auto bytes = std::bit_cast<DoubleBytes>(value);
    return Json::binary_t(Json::binary_t::container_type(bytes.begin(), bytes.end()),
                          kBigIntegerSubtype);
}

// Digits with an optional leading minus: what a whole number is, so a
// fraction is never told by its decimal mark.
bool written_whole(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// Builds the value like the DOM parser does, refuses to go deeper than the
// bound and keeps where and why parsing stopped, so a fault can be described
// without an exception.
class BoundedReader {
public:
    explicit BoundedReader(Json& root) : m_dom(root, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return m_dom.number_unsigned(v); }
    // The lexer gives a whole number too big for 64 bits as floating-point.
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        if (!written_whole(s)) return m_dom.number_float(v, s);
        Json::binary_t mark = big_integer_mark(v);
        return m_dom.binary(mark);
    }
    bool string(Json::string_t& v) { return m_dom.string(v); }
    bool binary(Json::binary_t& v) { return m_dom.binary(v); }
    bool start_object(std::size_t n) { return deeper() && m_dom.start_object(n); }
    bool key(Json::string_t& v) { return m_dom.key(v); }
    bool end_object() { return shallower() && m_dom.end_object(); }
    bool start_array(std::size_t n) { return deeper() && m_dom.start_array(n); }
    bool end_array() { return shallower() && m_dom.end_array(); }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        m_position = position;
        m_reason = ex.what();
        return false;
    }

    bool too_deep() const { return m_too_deep; }
    std::size_t position() const { return m_position; }
    const std::string& reason() const { return m_reason; }

private:
    bool deeper() {
        m_too_deep = ++m_depth > kMaxJsonDepth;
        return !m_too_deep;
    }
    bool shallower() {
        --m_depth;
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::size_t m_depth = 0;
    bool m_too_deep = false;
    std::size_t m_position = 0;
    std::string m_reason;
};

// The reader's own text without its exception tag and its position, which
// the fault gives again in lines and columns. What it quotes of the input
// may end inside a character, and the text goes on to a page.
std::string bare_reason(std::string reason) {
    if (size_t tag = reason.find("] ");
        reason.starts_with("[json.exception.") && tag != std::string::npos)
        reason.erase(0, tag + 2);
    if (size_t colon = reason.find(": ");
        reason.starts_with("parse error") && colon != std::string::npos)
        reason.erase(0, colon + 2);
    return sanitize_utf8(reason);
}

// The offset of the first bracket that opens one level too many. Only called
// once the reader has accepted everything before it, so strings are the only
// thing to step over.
std::size_t first_too_deep(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonDepth) return i;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return text.size();
}

// Line and column of the byte at `offset`; columns count characters, so
// UTF-8 continuation bytes do not move them.
JsonFault fault_at(std::string reason, std::string_view text, std::size_t offset) {
    JsonFault fault{std::move(reason)};
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++fault.line;
            fault.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++fault.column;
        }
    }
    return fault;
}

JsonRead failed(JsonFault fault) { return {Json(), std::move(fault)}; }

bool holds_big_integer(const Json& value) {
    if (big_integer(value)) return true;
    if (!value.is_structured()) return false;
    for (const Json& element : value)
        if (holds_big_integer(element)) return true;
    return false;
}

void unmark_big_integers(Json& value) {
    if (std::optional<double> number = big_integer(value))
        value = *number;
    else if (value.is_structured())
        for (Json& element : value) unmark_big_integers(element);
}

}  // namespace

std::optional<double> big_integer(const nlohmann::json& value) {
    if (!value.is_binary()) return std::nullopt;
    const Json::binary_t& mark = value.get_binary();
    if (!mark.has_subtype() || mark.subtype() != kBigIntegerSubtype ||
        mark.size() != sizeof(double))
        return std::nullopt;
    DoubleBytes bytes;
    std::copy(mark.begin(), mark.end(), bytes.begin());
    return std::bit_cast<double>(bytes);
}

std::string type_name_of(const nlohmann::json& value) {
    if (value.is_number_float() || big_integer(value)) return "floating-point number";
    if (value.is_number()) return "integer";
    return value.type_name();
}

std::string JsonFault::text() const {
    return reason + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// nlohmann's lexer swaps the point of a number for the first byte of the
// locale's decimal mark before strtod, so numbers read right only while the
// process keeps LC_NUMERIC at "C", as the program sets it at start-up.
JsonRead read_json(std::string_view text) {
    // The reader would skip a byte-order mark; outside blanks nothing may stand.
    if (text.starts_with("\xEF\xBB\xBF"))
        return failed(fault_at("a byte-order mark is not JSON", text, 0));
    Json value;
    BoundedReader reader(value);
    try {
        if (Json::sax_parse(text.begin(), text.end(), &reader)) return {std::move(value), {}};
    } catch (const std::exception& e) {
        // Only running out of memory gets here: the reader reports its own faults.
        return failed(JsonFault{e.what()});
    }
    if (reader.too_deep())
        return failed(fault_at("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                               text, first_too_deep(text)));
    // The reader counts the bytes it read, the faulty one included.
    std::size_t read = reader.position();
    return failed(fault_at(bare_reason(reader.reason()), text, read > 0 ? read - 1 : 0));
}

std::string compact_json(const Json& value) {
    auto write = [](const Json& v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    if (!holds_big_integer(value)) return write(value);
    Json plain = value;
    unmark_big_integers(plain);
    return write(plain);
}

}  // namespace corvessa
