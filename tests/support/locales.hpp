#pragma once

#include <functional>

namespace corvessa::test {

// Runs `check` in the C locale, then once more with the whole process in
// each of two locales whose decimal mark is not the point (a comma, and the
// two-byte Arabic mark), as GTK leaves such a user's program at start-up.
// The locales are compiled by the build; a check that cannot have one fails
// rather than pass without it.
void in_each_locale(const std::function<void()>& check);

}  // namespace corvessa::test
