#pragma once

#include <utility>

namespace corvessa {

// Move-only owner of a C handle: a pointer plus the function that releases it.
template <class T, auto Release>
class Handle {
public:
    Handle() = default;
    explicit Handle(T* p) : m_p(p) {}
    Handle(Handle&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) reset(std::exchange(o.m_p, nullptr));
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    T* get() const { return m_p; }
    T* release() { return std::exchange(m_p, nullptr); }
    explicit operator bool() const { return m_p != nullptr; }
    void reset(T* p = nullptr) {
        if (m_p) Release(m_p);
        m_p = p;
    }

private:
    T* m_p = nullptr;
};

}  // namespace corvessa
