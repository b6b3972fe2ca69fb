#include "support/locales.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "support/environment.hpp"

namespace corvessa::test {

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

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

}  // namespace

void in_each_locale(const std::function<void()>& check) {
    {
        SCOPED_TRACE("in the C locale");
        check();
    }
    SCOPED_TRACE(std::string("in the ") + kCommaLocale + " locale");
    ScopedEnvironment locpath("LOCPATH", CORVESSA_TEST_LOCALE_DIR);
    LocaleScope scope;
    if (!std::setlocale(LC_ALL, kCommaLocale) ||
        std::string(std::localeconv()->decimal_point) != ",") {
        ADD_FAILURE() << "cannot load " << kCommaLocale << " from " CORVESSA_TEST_LOCALE_DIR
                      << " (its sources come with Debian's locales package)";
        return;
    }
    check();
}

}  // namespace corvessa::test
