#include "core/base/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace corvessa::test {
namespace {

// Fails while holding the guard, as a body that throws half-way would.
template <class T>
void fail_while_holding(PoisonMutex<T>& mutex) {
    try {
        auto held = mutex.lock();
        ASSERT_TRUE(held.ok());
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
}

TEST(PoisonMutex, UnwindingThroughAHeldGuardPoisonsForGood) {
    PoisonMutex<int> mutex(1);
    fail_while_holding(mutex);
    EXPECT_TRUE(mutex.is_poisoned());

    for (int attempt = 0; attempt < 3; ++attempt) {
        auto locked = mutex.lock();
        EXPECT_FALSE(locked.ok());
        EXPECT_EQ(lock_error_to_string(std::move(locked).error()),
                  "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(mutex.is_poisoned());
}

TEST(PoisonMutex, NormalReleaseAndExceptionsOutsideTheHoldDoNotPoison) {
    PoisonMutex<int> mutex(1);
    {
        auto locked = mutex.lock();
        *locked = 2;
    }
    try {
        auto locked = mutex.lock();
        locked.guard().release();
        throw std::runtime_error("after release");
    } catch (const std::runtime_error&) {
    }
    // A guard taken while another exception is already in flight, and left
    // normally, is no failure of its holder.
    struct TakesLockInDestructor {
        PoisonMutex<int>& m;
        ~TakesLockInDestructor() {
            auto locked = m.lock();
            *locked = 3;
        }
    };
    try {
        TakesLockInDestructor taker{mutex};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(mutex.is_poisoned());
    auto locked = mutex.lock();
    ASSERT_TRUE(locked.ok());
    EXPECT_EQ(*locked, 3);
}

TEST(PoisonMutex, PoisonedMutexStaysUsableAndItsErrorReleasesTheLock) {
    PoisonMutex<std::string> mutex("before");
    fail_while_holding(mutex);

    {
        auto locked = mutex.lock();
        ASSERT_FALSE(locked.ok());
        // The failure still carries the lock: the data can be reached.
        auto guard = std::move(locked).error().into_guard();
        EXPECT_EQ(*guard, "before");
        *guard = "after";
    }
    {
        auto locked = mutex.lock();
        (void)lock_error_to_string(std::move(locked).error());
    }
    // Released by lock_error_to_string: another thread can take it at once.
    std::string seen;
    std::thread other([&] {
        auto locked = mutex.lock();
        seen = *std::move(locked).error().into_guard();
    });
    other.join();
    EXPECT_EQ(seen, "after");
}

}  // namespace
}  // namespace corvessa::test
