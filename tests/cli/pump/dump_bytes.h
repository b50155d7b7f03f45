// Expected dump bytes built by the tests themselves from the layout tables, little-endian.
#ifndef TESTS_CLI_PUMP_DUMP_BYTES_H
#define TESTS_CLI_PUMP_DUMP_BYTES_H

#include <cstdint>
#include <string>

class Bytes {
public:
    Bytes& u8(unsigned v)
    {
        s_.push_back(static_cast<char>(v));
        return *this;
    }
    Bytes& le(uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i) {
            u8(static_cast<unsigned>((v >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    Bytes& u16(uint64_t v) { return le(v, 2); }
    Bytes& u32(uint64_t v) { return le(v, 4); }
    Bytes& u64(uint64_t v) { return le(v, 8); }
    Bytes& raw(const std::string& b)
    {
        s_ += b;
        return *this;
    }
    // A str: the bytes and one zero byte.
    Bytes& str(const std::string& b)
    {
        s_ += b;
        s_.push_back('\0');
        return *this;
    }
    Bytes& zero(size_t n)
    {
        s_.append(n, '\0');
        return *this;
    }
    const std::string& get() const { return s_; }
    size_t size() const { return s_.size(); }

private:
    std::string s_;
};

#endif  // TESTS_CLI_PUMP_DUMP_BYTES_H
