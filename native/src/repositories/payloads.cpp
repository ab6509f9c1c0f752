#include "repositories/payloads.h"

#include <algorithm>
#include <array>
#include <utility>

#include <charconv>
#include <functional>

#include "crypto/crypto.h"
#include "json/canonical.h"
#include "json/number_format.h"
#include "repositories/wire/tagged_union.h"

namespace pelmiran::repositories {
namespace {

using wire::WireValue;

using Kinds = wire::TaggedKinds<RepositoryCommand>;
constexpr auto& kKindNames = Kinds::names;

// The text member `name` of a kind, found through its member list.
template <class K>
std::optional<std::string> text_member(const K& kind, std::string_view name) {
    std::optional<std::string> found;
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    using T = std::remove_cvref_t<decltype(kind.*f.member)>;
                    if constexpr (std::is_same_v<T, std::string>) {
                        if (f.name == name) found = kind.*f.member;
                    }
                }(),
                ...);
        },
        K::fields());
    return found;
}

template <class K>
PayloadBinding binding_of(const K& kind) {
    constexpr Binding b = K::binding;
    PayloadBinding out;
    out.scope = b.scope;
    if (b.scope == ScopeKind::Matter) out.scope_id = text_member(kind, b.scope_member);
    if constexpr (b.entity_source == EntitySource::Member) {
        out.entity_id = text_member(kind, b.entity_member);
    } else if constexpr (b.entity_source == EntitySource::TaskId) {
        out.entity_id = kind.task.id;
    } else {
        const Json& receipt = kind.approval_receipt;
        if (receipt.is_object()) {
            auto it = receipt.find("candidateVersionId");
            if (it != receipt.end() && it->is_string())
                out.entity_id = it->template get<std::string>();
        }
    }
    return out;
}

}  // namespace

std::span<const std::string_view> repository_command_kind_names() {
    return kKindNames;
}

std::string_view repository_command_kind_name(const RepositoryCommand& command) {
    return kKindNames[command.index()];
}

Status read_value(WireValue& value, RepositoryCommand& out) {
    return Kinds::read(value, out, "internally tagged enum RepositoryCommand");
}

void write_repository_command_json(const RepositoryCommand& command, std::string& out) {
    std::visit(
        [&](const auto& kind) {
            using K = std::remove_cvref_t<decltype(kind)>;
            out += "{\"type\":";
            wire::append_text(out, K::kind_name);
            wire::write_members(out, kind, false);
            out += '}';
        },
        command);
}

Json repository_command_to_value(const RepositoryCommand& command) {
    return std::visit(
        [](const auto& kind) {
            using K = std::remove_cvref_t<decltype(kind)>;
            Json out = Json::object();
            out["type"] = std::string(K::kind_name);
            wire::insert_members(out, kind);
            return out;
        },
        command);
}

Result<std::string> repository_command_canonical_bytes(const RepositoryCommand& command) {
    return std::visit(
        [](const auto& kind) -> Result<std::string> {
            using K = std::remove_cvref_t<decltype(kind)>;
            // (serialised key, canonical value) of every member, then ordered as the canonical
            // form orders object members: by the bytes of the serialised key. Member names are
            // lower-case letters and underscores, so no escape or low byte makes that order
            // differ from the plain order of the quoted names.
            std::vector<std::pair<std::string, std::string>> members;
            std::string failure;
            auto add = [&](std::string_view key, std::string value) {
                std::string k;
                append_jcs_string(k, key);
                members.emplace_back(std::move(k), std::move(value));
            };
            std::string type;
            append_jcs_string(type, K::kind_name);
            add("type", std::move(type));
            std::apply(
                [&](const auto&... f) {
                    (
                        [&] {
                            const auto& member = kind.*f.member;
                            using T = std::remove_cvref_t<decltype(member)>;
                            if constexpr (std::is_same_v<T, ByteList>) {
                                std::string bytes;
                                wire::write_value(bytes,
                                                  member);  // integers read the same in both forms
                                add(f.name, std::move(bytes));
                            } else {
                                auto bytes = canonical_json_bytes(wire::to_value(member));
                                if (!bytes.ok()) {
                                    if (failure.empty()) failure = bytes.error();
                                    return;
                                }
                                add(f.name, std::move(bytes.value()));
                            }
                        }(),
                        ...);
                },
                K::fields());
            if (!failure.empty()) return Err(failure);
            std::sort(members.begin(), members.end());
            std::string out = "{";
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out += ',';
                out += members[i].first;
                out += ':';
                out += members[i].second;
            }
            out += '}';
            return out;
        },
        command);
}

Result<std::string> repository_command_payload_digest(const RepositoryCommand& command) {
    return std::visit(
        [](const auto& kind) -> Result<std::string> {
            using K = std::remove_cvref_t<decltype(kind)>;
            // The members as in repository_command_canonical_bytes, but each written into the
            // hash as it comes: a byte list goes in slices and a JSON value is written once, so
            // a proposal's ten million result bytes never become one text.
            using Writer = std::function<Status(std::string&, Sha256Stream&)>;
            std::vector<std::pair<std::string, Writer>> members;
            auto add = [&](std::string_view key, Writer write) {
                std::string k;
                append_jcs_string(k, key);
                members.emplace_back(std::move(k), std::move(write));
            };
            add("type", [](std::string& out, Sha256Stream&) {
                append_jcs_string(out, K::kind_name);
                return Status{};
            });
            std::apply(
                [&](const auto&... f) {
                    (add(f.name,
                         [&member = kind.*f.member](std::string& out,
                                                    Sha256Stream& hash) -> Status {
                             using T = std::remove_cvref_t<decltype(member)>;
                             if constexpr (std::is_same_v<T, ByteList>) {
                                 out += '[';
                                 for (std::size_t i = 0; i < member.size(); ++i) {
                                     if (i > 0) out += ',';
                                     char digits[4];
                                     auto r = std::to_chars(digits, digits + 4, member[i]);
                                     out.append(digits, r.ptr);
                                     if (out.size() >= (std::size_t{1} << 16)) {
                                         hash.update(out);
                                         out.clear();
                                     }
                                 }
                                 out += ']';
                                 return Status{};
                             } else {
                                 Result<std::string> bytes = [&] {
                                     if constexpr (std::is_same_v<T, Json>)
                                         return canonical_json_bytes(member);
                                     else
                                         return canonical_json_bytes(wire::to_value(member));
                                 }();
                                 if (!bytes.ok()) return Err(bytes.error());
                                 hash.update(out);
                                 out.clear();
                                 hash.update(bytes.value());
                                 return Status{};
                             }
                         }),
                     ...);
                },
                K::fields());
            std::sort(members.begin(), members.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            Sha256Stream hash;
            std::string out = "{";
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out += ',';
                out += members[i].first;
                out += ':';
                PELMIRAN_TRY(members[i].second(out, hash));
            }
            out += '}';
            hash.update(out);
            const Sha256Digest digest = hash.finish();
            return "sha256:" + hex_lower(digest.data(), digest.size());
        },
        command);
}

PayloadBinding payload_binding(const RepositoryCommand& command) {
    return std::visit([](const auto& kind) { return binding_of(kind); }, command);
}

}  // namespace pelmiran::repositories
