// Captures the lines logged through the logger while an instance lives.
#ifndef TESTS_INFRA_LOG_CAPTURE_H
#define TESTS_INFRA_LOG_CAPTURE_H

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "adr/oxi_log_base.h"

// Replaces the global logger's callback with one that formats each message into a list, and puts
// the saved logger back at the end of its life. The callback gets no context, so it finds the
// instance through a static pointer; therefore only one instance may live at a time. A mutex
// guards the list, and readers receive a copy.
class LogCapture {
public:
    struct Line {
        CodLogLevel level;
        CodInt32 code;
        std::string text;
    };

    explicit LogCapture(CodLogLevel level = COD_LOG_LEVEL_TRACE) : saved_(g_logger)
    {
        // Set before the callback is installed, so the first captured line already finds its
        // instance.
        current() = this;
        g_logger.level = level;
        g_logger.log = capture;
    }
    ~LogCapture()
    {
        g_logger = saved_;
        current() = nullptr;
    }
    std::vector<Line> lines() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return lines_;
    }
    bool contains(const std::string& text) const
    {
        for (const Line& l : lines()) {
            // The whole text must match, not a part of it.
            if (l.text == text) {
                return true;
            }
        }
        return false;
    }

private:
    static LogCapture*& current()
    {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void capture(CodLogLevel level, CodInt32 code, const CodChar*, const CodChar*, CodInt32,
                        const CodChar* fmt, ...)
    {
        char buf[4096];
        va_list ap;
        va_start(ap, fmt);
        // Text beyond 4095 characters is cut off.
        vsnprintf(buf, sizeof(buf), fmt, ap);
        va_end(ap);
        LogCapture* self = current();
        if (self != nullptr) {
            std::lock_guard<std::mutex> guard(self->mutex_);
            self->lines_.push_back({level, code, buf});
        }
    }

    Logger saved_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

#endif  // TESTS_INFRA_LOG_CAPTURE_H
