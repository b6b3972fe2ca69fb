/*
 * Turns Settings and eye donation pledges into JSON text, and reads Settings back from parsed
 * JSON; both directions are driven by tables that pair each key with a member pointer. Writing
 * emits the keys in table order with its own string escaping. Reading takes either an object,
 * matched by key with unknown keys skipped and every field required, or an array of exactly
 * fourteen values, matched by position. Failure texts name the field and the expected type or
 * length.
 */
#include "core/store/records.hpp"

#include <array>
#include <bitset>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "core/base/json_read.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

// One field of a record: its JSON key and the member it lives in. The tables
// below fix both the output order and the array input order.
template <class Record>
using Member = std::variant<std::string Record::*, std::int64_t Record::*, bool Record::*>;

// std::visit on the member picks the string, integer or boolean handling at compile time, so a new
// field of one of those three types needs only a table entry.
template <class Record>
struct Field {
    std::string_view key;
    Member<Record> member;
};

// There are fourteen entries; the bitset in read_object and kSettingsLength assume this count, and
// each entry's position is its index in array input.
const std::array<Field<Settings>, 14> kSettingsFields{{
    {"user_id", &Settings::user_id},
    {"blink_interval_min", &Settings::blink_interval_min},
    {"break_20_interval_min", &Settings::break_20_interval_min},
    {"long_break_interval_min", &Settings::long_break_interval_min},
    {"sound_enabled", &Settings::sound_enabled},
    {"volume", &Settings::volume},
    {"sound_voice", &Settings::sound_voice},
    {"reminder_display_mode", &Settings::reminder_display_mode},
    {"theme", &Settings::theme},
    {"auto_start", &Settings::auto_start},
    {"full_name", &Settings::full_name},
    {"mobile", &Settings::mobile},
    {"email", &Settings::email},
    {"registered", &Settings::registered},
}};

// This table is used only for writing; pledges are not read back from JSON here.
const std::array<Field<EyeDonationPledge>, 7> kPledgeFields{{
    {"device_id", &EyeDonationPledge::device_id},
    {"full_name", &EyeDonationPledge::full_name},
    {"mobile", &EyeDonationPledge::mobile},
    {"email", &EyeDonationPledge::email},
    {"willing", &EyeDonationPledge::willing},
    {"note", &EyeDonationPledge::note},
    {"pledged_at", &EyeDonationPledge::pledged_at},
}};

constexpr std::string_view kSettingsExpected = "struct Settings";
constexpr std::string_view kSettingsLength = "struct Settings with 14 elements";

// ---- writing ----

void write_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0f];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

template <class Record, std::size_t N>
std::string write_record(const Record& record, const std::array<Field<Record>, N>& fields) {
    std::string out = "{";
    for (const Field<Record>& field : fields) {
        // A length above 1 means something already follows the opening brace, so every field but
        // the first gets a leading comma.
        if (out.size() > 1) out += ',';
        write_string(out, field.key);
        out += ':';
        std::visit(
            [&](auto member) {
                // Integers are written in decimal by std::to_string, and booleans as true or
                // false.
                const auto& value = record.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, std::string>)
                    write_string(out, value);
                else if constexpr (std::is_same_v<T, bool>)
                    out += value ? "true" : "false";
                else
                    out += std::to_string(value);
            },
            field.member);
    }
    out += '}';
    return out;
}

// ---- reading ----

std::string type_failure(const Json& found, std::string_view expected) {
    return "invalid type: " + type_name_of(found) + ", expected " + std::string(expected);
}

// Only a whole number written without fraction or exponent is out of range;
// 2e20 and 18446744073709551616.0 are no integers at all.
bool above_unsigned_range(const Json& v) {
    std::optional<double> number = big_integer(v);
    // A negative whole number is left to the type failure at the end of read_value.
    return number && *number > 0;
}

std::string for_field(std::string failure, std::string_view key) {
    return failure + " for field `" + std::string(key) + "`";
}

// Gives the failure text, or an empty text when the value was stored.
std::string read_value(Settings& settings, const Field<Settings>& field, const Json& v) {
    // Strings and booleans must match exactly: "5" for volume or 1 for sound_enabled fails. On a
    // failure the callers drop the partly filled settings.
    return std::visit(
        [&](auto member) -> std::string {
            auto& target = settings.*member;
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, std::string>) {
                if (!v.is_string()) return for_field(type_failure(v, "a string"), field.key);
                target = v.get<std::string>();
            } else if constexpr (std::is_same_v<T, bool>) {
                if (!v.is_boolean()) return for_field(type_failure(v, "a boolean"), field.key);
                target = v.get<bool>();
            } else if (v.is_number_unsigned()) {
                auto u = v.get<std::uint64_t>();
                if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return for_field(
                        "invalid value: integer `" + std::to_string(u) + "`, expected i64",
                        field.key);
                target = static_cast<std::int64_t>(u);
            } else if (v.is_number_integer()) {
                // Only negative integers reach here, and every one of them fits.
                target = v.get<std::int64_t>();
            } else if (above_unsigned_range(v)) {
                // std::to_string of the unsigned maximum gives 18446744073709551615.
                return for_field("invalid value: integer above `" +
                                     std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                                     "`, expected i64",
                                 field.key);
            } else {
                // Fractions, exponents and whole numbers below the range.
                return for_field(type_failure(v, "i64"), field.key);
            }
            return {};
        },
        field.member);
}

const Field<Settings>* settings_field(std::string_view key, std::size_t& index) {
    // index is set on every path: to the match's position, or to 14 when the key is unknown.
    for (index = 0; index < kSettingsFields.size(); ++index)
        if (kSettingsFields[index].key == key) return &kSettingsFields[index];
    return nullptr;
}

SettingsRead failed(std::string failure) { return {std::nullopt, std::move(failure)}; }

// The object keeps one value per key, in ascending byte order of the keys,
// which is the order the members are checked in.
SettingsRead read_object(const Json& object) {
    Settings settings;
    std::bitset<14> given;
    for (const auto& [key, value] : object.items()) {
        std::size_t index = 0;
        const Field<Settings>* field = settings_field(key, index);
        if (!field) continue;
        // A bad value fails at once, before any missing field is reported.
        if (std::string failure = read_value(settings, *field, value); !failure.empty())
            return failed(std::move(failure));
        given.set(index);
    }
    // The first missing field in table order is named: without "theme" and "email", the failure is
    // "missing field `theme`".
    for (std::size_t i = 0; i < kSettingsFields.size(); ++i)
        if (!given.test(i))
            return failed("missing field `" + std::string(kSettingsFields[i].key) + "`");
    return {std::move(settings), {}};
}

SettingsRead read_array(const Json& array) {
    Settings settings;
    for (std::size_t i = 0; i < kSettingsFields.size(); ++i) {
        // Each element is checked before the length, so a type failure in an early element wins.
        // Three good values give "invalid length 3, expected struct Settings with 14 elements",
        // and an empty array gives length 0.
        if (array.size() == i)
            return failed("invalid length " + std::to_string(i) + ", expected " +
                          std::string(kSettingsLength));
        if (std::string failure = read_value(settings, kSettingsFields[i], array[i]);
            !failure.empty())
            return failed(std::move(failure));
    }
    // Extra elements are noticed only after all fourteen are read: fifteen give "invalid length
    // 15, expected fewer elements in array".
    if (array.size() > kSettingsFields.size())
        return failed("invalid length " + std::to_string(array.size()) +
                      ", expected fewer elements in array");
    return {std::move(settings), {}};
}

}  // namespace

std::string settings_to_json(const Settings& settings) {
    return write_record(settings, kSettingsFields);
}

std::string pledge_to_json(const std::optional<EyeDonationPledge>& pledge) {
    // When there is no pledge, the output is the JSON literal null.
    if (!pledge) return "null";
    return write_record(*pledge, kPledgeFields);
}

SettingsRead settings_from_json(const nlohmann::json& value) {
    if (value.is_object()) return read_object(value);
    if (value.is_array()) return read_array(value);
    // A string, number, boolean or null gives "invalid type: ..., expected struct Settings".
    return failed(type_failure(value, kSettingsExpected));
}

}  // namespace corvessa
