// Matches the standard error of a process ended by codFatalAssert without a black box: one whole
// line "fatal assertion at <file>:<line>: <message>", with any line number.
#ifndef TESTS_SUPPORT_FATAL_LINE_H
#define TESTS_SUPPORT_FATAL_LINE_H

#include <gmock/gmock.h>

#include <cctype>
#include <sstream>
#include <string>

MATCHER_P2(HasFatalLine, file, message, "")
{
    const std::string prefix = std::string("fatal assertion at ") + file + ":";
    std::istringstream in(arg);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        size_t sep = line.find(": ", prefix.size());
        if (sep == std::string::npos || sep == prefix.size()) {
            continue;
        }
        bool digits = true;
        for (size_t i = prefix.size(); i < sep; i++) {
            digits = digits && std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        }
        if (digits && line.compare(sep + 2, std::string::npos, message) == 0) {
            return true;
        }
    }
    *result_listener << "standard error was: " << arg;
    return false;
}

#endif  // TESTS_SUPPORT_FATAL_LINE_H
