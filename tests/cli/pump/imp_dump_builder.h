// Dumps built by the import tests byte by byte from the file layout, never by the export's
// writer: a finished header, records, and the size entries of the objects.
#ifndef TESTS_CLI_PUMP_IMP_DUMP_BUILDER_H
#define TESTS_CLI_PUMP_IMP_DUMP_BUILDER_H

#include <cstring>
#include <string>

#include "pump/pump_dump_internal.h"

// A dump under construction: header, then records; objects get their size entries on end().
class DumpBuilder {
public:
    DumpBuilder()
    {
        bytes_.assign(DUMP_HEADER_SIZE, '\0');
        put64(0, DUMP_MAGIC_NUMBER);
        put64(DUMP_HEADER_SIZE - 8, DUMP_MAGIC_NUMBER);
    }
    DumpBuilder& u8(CodUint8 v)
    {
        bytes_.push_back(static_cast<char>(v));
        return *this;
    }
    DumpBuilder& u32(CodUint32 v)
    {
        bytes_.append(reinterpret_cast<const char*>(&v), 4);
        return *this;
    }
    DumpBuilder& str(const std::string& s)
    {
        bytes_.append(s).push_back('\0');
        return *this;
    }
    DumpBuilder& stmt(const std::string& s) { return u8(DUMP_TAG_STATEMENT).str(s); }
    DumpBuilder& owner(const std::string& name) { return u8(DUMP_TAG_OWNER).str(name); }
    // An object record: the size index block first when due, then the tag.
    DumpBuilder& object(CodUint8 tag)
    {
        if (objects_ % DUMP_SIZE_INDEX_ENTRIES == 0) {
            u8(DUMP_TAG_SIZE_INDEX);
            block_ = bytes_.size();
            bytes_.append(DUMP_SIZE_INDEX_BYTES, '\0');
        }
        u8(tag);
        start_ = bytes_.size();
        return *this;
    }
    DumpBuilder& end()
    {
        put64(block_ + 8 * (objects_ % DUMP_SIZE_INDEX_ENTRIES), bytes_.size() - start_);
        objects_++;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    void put64(size_t at, CodUint64 v) { std::memcpy(bytes_.data() + at, &v, 8); }

    std::string bytes_;
    size_t block_ = 0;
    size_t start_ = 0;
    CodUint32 objects_ = 0;
};

#endif  // TESTS_CLI_PUMP_IMP_DUMP_BUILDER_H
