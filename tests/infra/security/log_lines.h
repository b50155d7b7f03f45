// The log lines of one level, captured while a LogLines lives.
#ifndef TESTS_INFRA_SECURITY_LOG_LINES_H
#define TESTS_INFRA_SECURITY_LOG_LINES_H

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"

// Holds a log callback for its lifetime and collects the formatted text of every message of one
// level, which tests then search with has(). The callback receives no object, so the wanted level
// and the lines sit in function-local statics that all instances share: a second instance clears
// the first one's lines. The destructor removes the callback before it restores the saved level.
class LogLines {
public:
    explicit LogLines(CodLogLevel level) : saved_(codGetLogLevel())
    {
        wanted() = level;
        lines().clear();
        codSetLogLevel(level);
        codSetLogCallback(capture);
    }
    ~LogLines()
    {
        codResetLogCallback();
        codSetLogLevel(saved_);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines()) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }

private:
    static CodLogLevel& wanted()
    {
        static CodLogLevel level = COD_LOG_LEVEL_INFO;
        return level;
    }
    static void capture(CodLogLevel level, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar* fmt,
                        ...) __attribute__((format(printf, 6, 7)))
    {
        // Equality, not a threshold: other levels are dropped.
        if (level != wanted()) {
            return;
        }
        // vsnprintf cuts a message at 511 characters.
        char line[512];
        va_list args;
        va_start(args, fmt);
        vsnprintf(line, sizeof(line), fmt, args);
        va_end(args);
        lines().emplace_back(line);
    }

    CodLogLevel saved_;
};

#endif  // TESTS_INFRA_SECURITY_LOG_LINES_H
