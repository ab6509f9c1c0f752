#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelmiran {

/** Answers whether a spelling dictionary for a language code ("en_GB") is installed. */
using DictionaryProbe = std::function<bool(const std::string& language)>;

/**
 * The languages the web view checks spelling in: British English where its dictionary is
 * installed, else American English. Legal drafts here follow British spelling; the American
 * dictionary ships with the system and is the fallback.
 */
std::vector<std::string> spell_checking_languages(const DictionaryProbe& has_dictionary);

/** A probe that looks for "<language>.dic" in the given folders. */
DictionaryProbe hunspell_dictionaries_in(std::vector<std::filesystem::path> folders);

/** The folders the system's spell-checking library reads hunspell dictionaries from. */
std::vector<std::filesystem::path> system_hunspell_folders();

}  // namespace pelmiran
