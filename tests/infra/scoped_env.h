// An environment variable set (or unset) while an instance lives, restored afterwards. TZ is
// re-read on both changes.
#ifndef TESTS_INFRA_SCOPED_ENV_H
#define TESTS_INFRA_SCOPED_ENV_H

#include <stdlib.h>
#include <time.h>

#include <string>

class ScopedEnv {
public:
    // value null: the variable is unset while the instance lives.
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        const char* old = getenv(name);
        had_ = old != nullptr;
        old_ = old != nullptr ? old : "";
        apply(value);
    }
    ~ScopedEnv() { apply(had_ ? old_.c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void apply(const char* value)
    {
        if (value != nullptr) {
            setenv(name_.c_str(), value, 1);
        } else {
            unsetenv(name_.c_str());
        }
        if (name_ == "TZ") {
            tzset();
        }
    }

    std::string name_;
    bool had_ = false;
    std::string old_;
};

#endif  // TESTS_INFRA_SCOPED_ENV_H
