#include "document_foundation/inputs.h"

#include "fs_util/posix_file.h"

namespace pelmiran::document_foundation {

Status refuse_nul_in_path_members(const Json& value) {
    if (!value.is_object()) return Ok();
    for (const auto& [key, member] : value.items()) {
        if (is_path_argument(key) && member.is_string() &&
            member.get_ref<const std::string&>().find('\0') != std::string::npos)
            return Err(std::string(kPathHoldsNul));
    }
    return Ok();
}

}  // namespace pelmiran::document_foundation
