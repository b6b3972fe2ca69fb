#include "platform/locale.hpp"

#include <clocale>

namespace corvessa {

void use_user_locale() {
    // A locale the system lacks leaves the process in "C": not an error.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
}

}  // namespace corvessa
