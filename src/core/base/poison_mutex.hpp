#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "core/base/result.hpp"

namespace corvessa {

template <class T>
class PoisonMutex;

// Holds a PoisonMutex. Leaving it while an exception unwinds the holder marks
// the mutex poisoned: the data may be half-updated, so later users are told
// instead of silently trusting it. The mutex itself stays usable.
template <class T>
class PoisonGuard {
public:
    PoisonGuard(PoisonGuard&& other) noexcept
        : m_owner(std::exchange(other.m_owner, nullptr)),
          m_unwinding_at_lock(other.m_unwinding_at_lock) {}
    PoisonGuard& operator=(PoisonGuard&&) = delete;
    ~PoisonGuard() { release(); }

    T& operator*() const { return m_owner->m_value; }
    T* operator->() const { return &m_owner->m_value; }

    void release() {
        if (!m_owner) return;
        if (std::uncaught_exceptions() > m_unwinding_at_lock) m_owner->m_poisoned.store(true);
        m_owner->m_mutex.unlock();
        m_owner = nullptr;
    }

private:
    friend class PoisonMutex<T>;
    explicit PoisonGuard(PoisonMutex<T>* owner)
        : m_owner(owner), m_unwinding_at_lock(std::uncaught_exceptions()) {}
    PoisonMutex<T>* m_owner;
    int m_unwinding_at_lock;
};

// The failure of taking a poisoned mutex; it still holds the lock.
template <class T>
class PoisonError {
public:
    explicit PoisonError(PoisonGuard<T> guard) : m_guard(std::move(guard)) {}
    PoisonGuard<T> into_guard() && { return std::move(m_guard); }

private:
    PoisonGuard<T> m_guard;
};

template <class T>
class [[nodiscard]] LockResult {
public:
    LockResult(PoisonGuard<T> guard, bool poisoned)
        : m_guard(std::move(guard)), m_poisoned(poisoned) {}
    bool ok() const { return !m_poisoned; }
    explicit operator bool() const { return ok(); }
    PoisonGuard<T>& guard() { return m_guard; }
    T& operator*() { return *m_guard; }
    T* operator->() { return m_guard.operator->(); }
    PoisonError<T> error() && { return PoisonError<T>(std::move(m_guard)); }

private:
    PoisonGuard<T> m_guard;
    bool m_poisoned;
};

template <class T>
class PoisonMutex {
public:
    PoisonMutex() = default;
    explicit PoisonMutex(T value) : m_value(std::move(value)) {}
    PoisonMutex(const PoisonMutex&) = delete;
    PoisonMutex& operator=(const PoisonMutex&) = delete;

    LockResult<T> lock() {
        m_mutex.lock();
        PoisonGuard<T> guard(this);
        return LockResult<T>(std::move(guard), m_poisoned.load());
    }

    bool is_poisoned() const { return m_poisoned.load(); }

private:
    friend class PoisonGuard<T>;
    std::mutex m_mutex;
    std::atomic<bool> m_poisoned{false};
    T m_value{};
};

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

// Gives the fixed text and releases the guard that came with the failure.
template <class T>
std::string lock_error_to_string(PoisonError<T> error) {
    { auto guard = std::move(error).into_guard(); }
    return kPoisonedLockText;
}

// The guard of a lock taken, or the poisoned-lock failure with the lock
// released again: auto db = TRY(lock_or_fail(state.db));
template <class T>
Result<PoisonGuard<T>> lock_or_fail(PoisonMutex<T>& mutex) {
    LockResult<T> lock = mutex.lock();
    if (!lock) return fail(lock_error_to_string(std::move(lock).error()));
    return std::move(lock.guard());
}

}  // namespace corvessa
