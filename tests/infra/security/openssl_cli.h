// The openssl command-line tool in a temporary folder: the independent source of the known
// answers of the security tests, never the code under test.
#ifndef TESTS_INFRA_SECURITY_OPENSSL_CLI_H
#define TESTS_INFRA_SECURITY_OPENSSL_CLI_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "infra/temp_dir.h"

class OpensslCli {
public:
    // Runs "openssl <args>" inside the folder; true when it exits with 0.
    bool run(const std::string& args) const
    {
        std::string cmd = "cd '" + dir_.path() + "' && openssl " + args + " >stdout.txt 2>stderr.txt";
        bool ok = std::system(cmd.c_str()) == 0;
        if (!ok) {
            ADD_FAILURE() << "openssl " << args << ": " << read("stderr.txt");
        }
        return ok;
    }
    // Runs it where failure is the expected answer.
    bool runQuiet(const std::string& args) const
    {
        std::string cmd = "cd '" + dir_.path() + "' && openssl " + args + " >stdout.txt 2>stderr.txt";
        return std::system(cmd.c_str()) == 0;
    }
    void write(const std::string& name, const std::string& bytes) const { dir_.write(name, bytes); }
    std::string read(const std::string& name) const { return readAll(dir_ / name); }
    std::string path(const std::string& name) const { return dir_ / name; }
    // Runs args that write the file out and returns its bytes.
    std::string output(const std::string& args, const std::string& out = "out.bin") const
    {
        return run(args) ? read(out) : std::string();
    }

    static std::string hex(const std::string& bytes, bool upper = true)
    {
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    static std::string unhex(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
        }
        return out;
    }

private:
    TempDir dir_;
};

#endif  // TESTS_INFRA_SECURITY_OPENSSL_CLI_H
