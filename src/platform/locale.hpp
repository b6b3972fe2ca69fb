#pragma once

namespace corvessa {

// Takes the user's locale from the environment (LC_ALL, LC_*, LANG) for
// everything but numbers, which stay in "C": printf, strtod and the JSON
// lexer then read and write the point whatever the user's decimal mark.
// Called once, before the toolkit starts and before any thread.
void use_user_locale();

}  // namespace corvessa
