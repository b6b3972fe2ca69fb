#include "support/locales.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace corvessa::test {

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return value;
}

// The process locale and LOCPATH as they were, put back however the check ends.
class LocaleScope {
public:
    LocaleScope() : m_locale(std::setlocale(LC_ALL, nullptr)), m_locpath(environment("LOCPATH")) {}
    ~LocaleScope() {
        std::setlocale(LC_ALL, m_locale.c_str());
        if (m_locpath)
            setenv("LOCPATH", m_locpath->c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    std::string m_locale;
    std::optional<std::string> m_locpath;
};

}  // namespace

void in_each_locale(const std::function<void()>& check) {
    {
        SCOPED_TRACE("in the C locale");
        check();
    }
    SCOPED_TRACE(std::string("in the ") + kCommaLocale + " locale");
    LocaleScope scope;
    setenv("LOCPATH", CORVESSA_TEST_LOCALE_DIR, 1);
    if (!std::setlocale(LC_ALL, kCommaLocale) ||
        std::string(std::localeconv()->decimal_point) != ",") {
        ADD_FAILURE() << "cannot load " << kCommaLocale << " from " CORVESSA_TEST_LOCALE_DIR
                      << " (its sources come with Debian's locales package)";
        return;
    }
    check();
}

}  // namespace corvessa::test
