#pragma once
// Files compiled into the binary at build time (see cmake/Embed.cmake).
#include <span>
#include <string_view>

namespace pelmiran {

struct EmbeddedFile {
    std::string_view path;  // relative to the embedding's base folder, "/" separated
    std::string_view data;
};

}  // namespace pelmiran
