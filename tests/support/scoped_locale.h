// Runs a block of a test under a user's locale, as a host program that called setlocale would:
// the calling thread takes the first locale of the list that the system has (uselocale), and gets
// its own back at the end of the scope. A system without any of them has nothing to test; the
// caller skips (available() is false). Locales kept outside the system folders are found through
// the LOCPATH environment variable.
#ifndef TESTS_SUPPORT_SCOPED_LOCALE_H
#define TESTS_SUPPORT_SCOPED_LOCALE_H

#include <locale.h>

#include <string>
#include <vector>

class ScopedLocale {
public:
    explicit ScopedLocale(const std::vector<const char*>& names)
    {
        for (const char* name : names) {
            loc_ = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
            if (loc_ != static_cast<locale_t>(nullptr)) {
                name_ = name;
                old_ = uselocale(loc_);
                return;
            }
        }
    }
    ~ScopedLocale()
    {
        if (loc_ != static_cast<locale_t>(nullptr)) {
            uselocale(old_);
            freelocale(loc_);
        }
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool available() const { return loc_ != static_cast<locale_t>(nullptr); }
    const std::string& name() const { return name_; }

    // Locales whose decimal point is a comma, and those whose 'i' and 'I' are not each other's case.
    static std::vector<const char*> decimalComma()
    {
        return {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"};
    }
    static std::vector<const char*> dotlessI()
    {
        return {"tr_TR.UTF-8", "tr_TR.utf8", "az_AZ.UTF-8", "az_AZ.utf8"};
    }

private:
    locale_t loc_ = static_cast<locale_t>(nullptr);
    locale_t old_ = static_cast<locale_t>(nullptr);
    std::string name_;
};

#endif  // TESTS_SUPPORT_SCOPED_LOCALE_H
