#include "spell_checking.h"

#include <system_error>
#include <utility>

namespace pelmiran {

std::vector<std::string> spell_checking_languages(const DictionaryProbe& has_dictionary) {
    if (has_dictionary && has_dictionary("en_GB")) return {"en_GB"};
    return {"en_US"};
}

DictionaryProbe hunspell_dictionaries_in(std::vector<std::filesystem::path> folders) {
    return [folders = std::move(folders)](const std::string& language) {
        for (const auto& folder : folders) {
            std::error_code error;
            if (std::filesystem::is_regular_file(folder / (language + ".dic"), error)) return true;
        }
        return false;
    };
}

std::vector<std::filesystem::path> system_hunspell_folders() {
    return {"/usr/share/hunspell", "/usr/share/myspell", "/usr/share/myspell/dicts"};
}

}  // namespace pelmiran
