#pragma once
// The characters an export could not print, gathered by script, and what the lawyer is told
// of each script: which one it is and which package would print it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "document_export/pdf_writer.h"

namespace pelmiran::document_export {

class UnprintedLog {
  public:
    void add(std::uint32_t code_point);
    // One entry per script, in the order the scripts were first met; the characters without a
    // script of their own (symbols, private-use and unassigned ones) last.
    std::vector<Unprinted> report() const;

  private:
    struct Group {
        std::size_t order = 0;
        std::vector<std::uint32_t> characters;
    };
    std::map<int, Group> groups_;  // by GUnicodeScript
};

}  // namespace pelmiran::document_export
