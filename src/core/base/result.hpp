#pragma once

#include <string>
#include <utility>
#include <variant>

namespace corvessa {

// A failure is a plain message text: that is what reaches the pages.
struct Error {
    std::string message;
};

inline Error fail(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_v(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(m_v); }
    const T& value() const& { return std::get<0>(m_v); }
    T&& value() && { return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }

    const std::string& error() const { return std::get<1>(m_v).message; }
    Error take_error() && { return std::get<1>(std::move(m_v)); }

private:
    std::variant<T, Error> m_v;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error.message)), m_ok(false) {}

    bool ok() const { return m_ok; }
    explicit operator bool() const { return ok(); }
    void value() && {}
    const std::string& error() const { return m_error; }
    Error take_error() && { return Error{std::move(m_error)}; }

private:
    std::string m_error;
    bool m_ok = true;
};

}  // namespace corvessa

// The value of a Result expression, or an early return of its failure from
// the enclosing function, which returns a Result as well:
//     Statement statement = TRY(Statement::prepare(db, sql));
// A statement expression, which GCC and clang both have: C++20 has no other
// way to return from inside an expression, and the plain two-line check
// would otherwise repeat at every call.
#define TRY(...)                                                          \
    ({                                                                    \
        auto corvessa_try_ = (__VA_ARGS__);                               \
        if (!corvessa_try_) return std::move(corvessa_try_).take_error(); \
        std::move(corvessa_try_).value();                                 \
    })
