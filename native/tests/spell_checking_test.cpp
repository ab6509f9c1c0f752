/*
 * Tries the choice of a spell-checking language on made-up probes, then the probe that searches
 * folders for hunspell dictionary files, and finally the two together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "spell_checking.h"
#include "support/temp_dir.h"

namespace pelmiran {
namespace {

TEST(SpellChecking, BritishWhereInstalledElseAmerican) {
    using Languages = std::vector<std::string>;
    EXPECT_EQ(spell_checking_languages([](const std::string&) { return true; }),
              Languages{"en_GB"});
    EXPECT_EQ(spell_checking_languages([](const std::string& l) { return l == "en_US"; }),
              Languages{"en_US"});
    // Nothing installed at all: WebKit still gets a language and simply marks nothing.
    EXPECT_EQ(spell_checking_languages([](const std::string&) { return false; }),
              Languages{"en_US"});
    // An empty probe function has to be accepted and count as nothing installed.
    EXPECT_EQ(spell_checking_languages(nullptr), Languages{"en_US"});
}

TEST(SpellChecking, ProbeFindsDictionaryFilesOnly) {
    testing::TempDir dir;
    const auto first = dir.path() / "a";
    const auto second = dir.path() / "b";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second / "en_GB.dic");  // a folder, not a dictionary
    std::ofstream(second / "en_US.dic") << "1\nword\n";
    // The first folder does not exist, so the probe has to pass over it and go on to the later
    // ones.
    const auto probe = hunspell_dictionaries_in({dir.path() / "missing", first, second});
    EXPECT_TRUE(probe("en_US"));
    EXPECT_FALSE(probe("en_GB"));
    // The file is written after the probe was built and had already answered no, so the probe must
    // look at the disk again instead of remembering an answer.
    std::ofstream(first / "en_GB.dic") << "1\ncolour\n";
    EXPECT_TRUE(probe("en_GB"));
    EXPECT_EQ(spell_checking_languages(probe), std::vector<std::string>{"en_GB"});
}

}  // namespace
}  // namespace pelmiran
