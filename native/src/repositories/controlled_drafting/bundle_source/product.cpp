// Linked by the product's executables: the verifier reads the bundle built in, and nothing in
// the process can put another in its place.
#include "repositories/controlled_drafting/trust_bundle.h"

namespace pelmiran::controlled_drafting {

std::string_view trust_bundle_text() {
    return builtin_trust_bundle_text();
}

}  // namespace pelmiran::controlled_drafting
