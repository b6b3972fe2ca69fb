#pragma once

#include <functional>

namespace corvessa::test {

// Runs `check` in the C locale, then once more with the whole process in a
// comma-decimal locale, as GTK leaves a German user's program at start-up.
// The comma locale is compiled by the build; a check that cannot have it
// fails rather than pass on the C locale alone.
void in_each_locale(const std::function<void()>& check);

}  // namespace corvessa::test
