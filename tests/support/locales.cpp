#include "support/locales.hpp"

#include <gtest/gtest.h>
#include <langinfo.h>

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

// Whether the system has `name` with that decimal mark: a check run without
// the locale would pass for nothing.
bool has_locale(const MarkedLocale& locale) {
    locale_t loaded = newlocale(LC_ALL_MASK, locale.name, locale_t{});
    if (!loaded) return false;
    const bool marked = std::string(nl_langinfo_l(RADIXCHAR, loaded)) == locale.decimal_mark;
    freelocale(loaded);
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
