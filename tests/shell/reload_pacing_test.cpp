#include "shell/reload_pacing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvessa::test {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

struct End {
    Ms at;         // when the web process ended, from the start of the run
    Ms want_wait;  // the wait before the reload
};

struct Case {
    std::string name;
    std::vector<End> ends;
};

TEST(ReloadPacing, ReloadsAtOnceThenBacksOffUntilThePageStaysUp) {
    const std::vector<Case> cases = {
        {"a single end reloads at once", {{5s, 0ms}}},
        {"ends in a row double the wait up to the ceiling",
         {{0s, 0ms},
          {1s, 1s},
          {3s, 2s},
          {6s, 4s},
          {11s, 8s},
          {20s, 16s},
          {37s, 32s},
          {70s, 60s},
          {131s, 60s}}},
        {"a page that stayed up long enough starts over",
         {{0s, 0ms}, {1s, 1s}, {4s, 2s}, {66s, 0ms}, {67s, 1s}}},
        {"just short of recovered goes on backing off", {{0s, 0ms}, {1s, 1s}, {2s + 59999ms, 2s}}},
        // The page is up only once its reload has run: after a long wait,
        // the time spent waiting is no proof that it recovered.
        {"recovery counts from the reload, not from the end",
         {{0s, 0ms},
          {1s, 1s},
          {3s, 2s},
          {6s, 4s},
          {11s, 8s},
          {20s, 16s},
          {37s, 32s},
          {69s + 59s, 60s},
          {128s + 60s + 60s, 0ms}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReloadPacing pacing;
        const ReloadPacing::Clock::time_point start{};
        for (const End& end : c.ends) {
            SCOPED_TRACE(testing::Message() << "end at " << end.at.count() << " ms");
            EXPECT_EQ(pacing.wait_after_end(start + end.at), end.want_wait);
        }
    }
}

}  // namespace
}  // namespace corvessa::test
