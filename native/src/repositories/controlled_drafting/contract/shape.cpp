#include "repositories/controlled_drafting/contract/shape.h"

#include <algorithm>

namespace pelmiran::controlled_drafting {

using repositories::RepositoryResult;
using repositories::validation_error;

namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

RepositoryResult<std::string_view> text_of(const Json& object, std::string_view name,
                                           std::string_view refusal) {
    const Json* m = member(object, name);
    if (m == nullptr || !m->is_string()) return validation_error(refusal);
    return std::string_view(m->get_ref<const std::string&>());
}

}  // namespace

RepositoryResult<void> check_strict_shape(const Json& value,
                                          std::initializer_list<std::string_view> required,
                                          std::initializer_list<std::string_view> optional) {
    return check_strict_shape(value, std::span(required.begin(), required.size()),
                              std::span(optional.begin(), optional.size()));
}

RepositoryResult<void> check_strict_shape(const Json& value,
                                          std::span<const std::string_view> required,
                                          std::span<const std::string_view> optional) {
    if (!value.is_object()) return validation_error(kObjectInvalid);
    for (auto name : required)
        if (!value.contains(name)) return validation_error(kStrictShapeInvalid);
    for (const auto& [key, _] : value.items())
        if (!listed(required, key) && !listed(optional, key))
            return validation_error(kStrictShapeInvalid);
    return {};
}

RepositoryResult<std::string_view> envelope_text(const Json& object, std::string_view name) {
    return text_of(object, name, kEnvelopeFieldInvalid);
}

RepositoryResult<std::string_view> binding_text(const Json& object, std::string_view name) {
    return text_of(object, name, kObjectFieldInvalid);
}

RepositoryResult<const Json*> envelope_object(const Json& object, std::string_view name) {
    const Json* m = member(object, name);
    if (m == nullptr || !m->is_object()) return validation_error(kEnvelopeObjectInvalid);
    return m;
}

RepositoryResult<const Json*> envelope_array(const Json& object, std::string_view name) {
    const Json* m = member(object, name);
    if (m == nullptr || !m->is_array()) return validation_error(kEnvelopeArrayInvalid);
    return m;
}

}  // namespace pelmiran::controlled_drafting
