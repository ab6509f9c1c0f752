#pragma once
// The strict shape rule of the controlled-drafting verifiers and the typed member readers that
// follow it. A value that is not an object, or an object whose member set differs from the
// declared one, is refused before any member is read; a member of the wrong JSON type read
// afterwards answers the reader's own text. Every refusal is VALIDATION_ERROR.
#include <initializer_list>
#include <span>
#include <string_view>

#include "json/json.h"
#include "repositories/errors.h"

namespace pelmiran::controlled_drafting {

inline constexpr std::string_view kObjectInvalid = "M8 object invalid";
inline constexpr std::string_view kStrictShapeInvalid = "M8 strict shape invalid";
inline constexpr std::string_view kEnvelopeFieldInvalid =
    "controlled drafting envelope field is invalid";
inline constexpr std::string_view kEnvelopeObjectInvalid =
    "controlled drafting envelope object is invalid";
inline constexpr std::string_view kEnvelopeArrayInvalid =
    "controlled drafting envelope array is invalid";
inline constexpr std::string_view kObjectFieldInvalid =
    "controlled drafting object field is invalid";

// "M8 object invalid" unless `value` is an object; "M8 strict shape invalid" unless it holds
// every required member and nothing that is neither required nor optional.
repositories::RepositoryResult<void> check_strict_shape(
    const Json& value, std::initializer_list<std::string_view> required,
    std::initializer_list<std::string_view> optional = {});

// The same rule with the member lists held as data.
repositories::RepositoryResult<void> check_strict_shape(const Json& value,
                                                        std::span<const std::string_view> required,
                                                        std::span<const std::string_view> optional);

// A text member of a checked object ("controlled drafting envelope field is invalid" when it is
// absent or not a text). The view lives as long as the object.
repositories::RepositoryResult<std::string_view> envelope_text(const Json& object,
                                                               std::string_view name);
// An object member ("controlled drafting envelope object is invalid").
repositories::RepositoryResult<const Json*> envelope_object(const Json& object,
                                                            std::string_view name);
// An array member ("controlled drafting envelope array is invalid").
repositories::RepositoryResult<const Json*> envelope_array(const Json& object,
                                                           std::string_view name);
// A text member of a nested binding object ("controlled drafting object field is invalid").
repositories::RepositoryResult<std::string_view> binding_text(const Json& object,
                                                              std::string_view name);

}  // namespace pelmiran::controlled_drafting
