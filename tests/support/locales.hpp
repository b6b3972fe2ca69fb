#pragma once

#include <functional>

namespace corvessa::test {

// Runs `check` in the C locale, then once more for a user of each of two
// locales whose decimal mark is not the point (de_DE's comma, and ps_AF's
// two-byte mark), with the process locale set from LC_ALL as the program
// sets it at start-up (use_user_locale). The locales are compiled by the
// build; a check that cannot have one fails rather than pass without it.
void in_each_locale(const std::function<void()>& check);

}  // namespace corvessa::test
