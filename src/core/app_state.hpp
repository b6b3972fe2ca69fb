#pragma once

#include <cstdint>
#include <string>

#include "core/base/poison_mutex.hpp"
#include "core/store/storage.hpp"

namespace corvessa {

// The one shared state of the process; each field has its own lock.
struct AppState {
    AppState(Database database, std::string day, std::int64_t start)
        : screen_day(std::move(day)), db(std::move(database)), screen_start(start) {}

    PoisonMutex<std::string> screen_day;
    PoisonMutex<Database> db;
    PoisonMutex<std::int64_t> remaining{0};
    PoisonMutex<std::int64_t> interval_min{20};
    PoisonMutex<std::int64_t> screen_start;
    PoisonMutex<bool> paused{false};
};

}  // namespace corvessa
