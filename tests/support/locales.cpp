#include "support/locales.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/locale.hpp"
#include "support/environment.hpp"

namespace corvessa::test {

namespace {

// Locales whose decimal mark is not the point: one byte, and more than one
// (U+066B), which a reader taking only the first byte would cut in half.
struct MarkedLocale {
    const char* name;
    const char* decimal_mark;
};
constexpr MarkedLocale kLocales[] = {{"de_DE.UTF-8", ","}, {"ps_AF.UTF-8", "\u066b"}};

// The process locale as it was, put back however the check ends.
class LocaleScope {
public:
    LocaleScope() : m_locale(std::setlocale(LC_ALL, nullptr)) {}
    ~LocaleScope() { std::setlocale(LC_ALL, m_locale.c_str()); }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string m_locale;
};

// Whether the system has the locale with that decimal mark: a check run
// without it would pass for nothing. Numbers go back to "C" after the look.
// (setlocale, not newlocale: glibc's newlocale leaks its LOCPATH list.)
bool has_locale(const MarkedLocale& locale) {
    if (!std::setlocale(LC_NUMERIC, locale.name)) return false;
    const bool marked = std::string(std::localeconv()->decimal_point) == locale.decimal_mark;
    std::setlocale(LC_NUMERIC, "C");
    return marked;
}

}  // namespace

void in_each_locale(const std::function<void()>& check) {
    {
        SCOPED_TRACE("in the C locale");
        check();
    }
    ScopedEnvironment locpath("LOCPATH", CORVESSA_TEST_LOCALE_DIR);
    for (const MarkedLocale& locale : kLocales) {
        SCOPED_TRACE(std::string("in the ") + locale.name + " locale");
        LocaleScope scope;
        ScopedEnvironment user("LC_ALL", locale.name);
        use_user_locale();
        if (!has_locale(locale) || std::setlocale(LC_CTYPE, nullptr) != std::string(locale.name)) {
            ADD_FAILURE() << "cannot load " << locale.name << " from " CORVESSA_TEST_LOCALE_DIR
                          << " (its sources come with Debian's locales package)";
            continue;
        }
        check();
    }
}

}  // namespace corvessa::test
