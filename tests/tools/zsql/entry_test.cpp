// The -c text's password taken out of the process listing: which texts are searched, where the
// blanks start and how far they reach across the arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zsql_command_internal.h"

namespace {

// Masks args as the -c option does (their joined text: each argument and one blank) and returns
// what the process listing then shows.
std::vector<std::string> masked(std::vector<std::string> args)
{
    std::vector<char*> argv;
    std::string joined;
    for (std::string& a : args) {
        argv.push_back(a.data());
        joined += a + " ";
    }
    zsqlMaskArgs(argv.data(), static_cast<int>(argv.size()), joined.data(), static_cast<CodUint32>(joined.size()));
    return args;
}

TEST(CommandTextMask, BackupAndRestoreKeysAreBlanked)
{
    // None of these texts sets a password with IDENTIFIED BY: only the backup and restore rules act.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        // from the second character after "identified" to the end of the vector
        {{" backup database identified key1", "to", "disk"}, {" backup database identified     ", "  ", "    "}},
        {{" BACKUP identified", "key1"}, {" BACKUP identified", "    "}},
        // the first character after the word is kept, even when it is not a blank
        {{" backup identifiedXkey"}, {" backup identifiedX   "}},
        // the word is searched as written
        {{" backup database IDENTIFIED key1"}, {" backup database IDENTIFIED key1"}},
        // without the leading blank the text is no backup text
        {{"backup database identified key1"}, {"backup database identified key1"}},
        {{"backup", "identified", "key1"}, {"backup", "identified", "key1"}},
        {{" restore database decryption key1", "now"}, {" restore database decryption     ", "   "}},
        {{" Restore", "decryption", "key1"}, {" Restore", "decryption", "    "}},
        {{"restore database decryption key1"}, {"restore database decryption key1"}},
        // the other rule's word does not count
        {{" backup database decryption key1"}, {" backup database decryption key1"}},
        {{" restore database identified key1"}, {" restore database identified key1"}},
        {{" backup database"}, {" backup database"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(masked(c.args), c.shown) << c.args[0];
    }
}

}  // namespace
