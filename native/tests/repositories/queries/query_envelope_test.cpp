// What the query reader makes of the envelopes it accepts: kinds, parameters, the optional
// matter of sourceList, the positional forms. The refusal texts are tested on the command's
// own road (commands/repository_query_test.cpp).
#include <gtest/gtest.h>

#include <string>

#include "repositories/queries/query_envelope.h"

namespace pelmiran::repositories {
namespace {

QueryEnvelope decoded(const std::string& text) {
    auto d = decode_query_envelope(text);
    EXPECT_TRUE(d.ok()) << text << ": " << d.error();
    return d.ok() ? std::move(d.value()) : QueryEnvelope{};
}

TEST(QueryEnvelope, ReadsEveryKindInIndexOrder) {
    const auto names = repository_query_kind_names();
    ASSERT_EQ(names.size(), 27u);
    EXPECT_EQ(names.front(), "workspaceIdentity");
    EXPECT_EQ(names[11], "chronologyList");
    EXPECT_EQ(names[24], "matterBriefGet");
    EXPECT_EQ(names[25], "deadlineAgenda");
    EXPECT_EQ(names.back(), "partyList");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Every kind reads from its name and its parameters, whatever they are named.
        std::string params;
        if (i == 25)
            params = R"(,"fromDate":"2026-01-01","toDate":"2026-01-31")";
        else if (i == 22)
            params = R"(,"matterId":"m","artefactId":"a")";
        else if (i == 23)
            params = R"(,"matterId":"m","artefactVersionId":"v")";
        else if (i == 5 || i == 6)
            params = R"(,"sourceId":"s")";
        else if (i != 0 && i != 1 && i != 16 && i != 19)
            params = R"(,"matterId":"m")";
        const auto e = decoded(R"({"version":1,"query":{"type":")" + std::string(names[i]) + "\"" +
                               params + "}}");
        EXPECT_EQ(e.query.index(), i) << names[i];
        EXPECT_EQ(repository_query_kind_name(e.query), names[i]);
    }
}

TEST(QueryEnvelope, KeepsParametersAsGiven) {
    auto e =
        decoded(R"({"version":7,"trace":{"x":[1]},"query":{"matterId":"","type":"taskList"}})");
    EXPECT_EQ(e.version, 7u);
    EXPECT_EQ(std::get<TaskList>(e.query).matter_id, "");

    e = decoded(
        R"({"version":1,"query":{"type":"artefactGet","artefactId":"a 1","matterId":"m\u00e9"}})");
    EXPECT_EQ(std::get<ArtefactGet>(e.query).matter_id, "m\xc3\xa9");
    EXPECT_EQ(std::get<ArtefactGet>(e.query).artefact_id, "a 1");

    // sourceList without a matter, absent or null alike.
    EXPECT_FALSE(
        std::get<SourceList>(decoded(R"({"version":1,"query":{"type":"sourceList"}})").query)
            .matter_id);
    EXPECT_FALSE(
        std::get<SourceList>(
            decoded(R"({"version":1,"query":{"type":"sourceList","matterId":null}})").query)
            .matter_id);
    EXPECT_EQ(std::get<SourceList>(
                  decoded(R"({"version":1,"query":{"type":"sourceList","matterId":"m1"}})").query)
                  .matter_id,
              "m1");

    // Positional forms: the envelope, and the kind name followed by the parameters.
    e = decoded(R"([1,["versionReview","m1","v1"]])");
    EXPECT_EQ(std::get<VersionReview>(e.query).matter_id, "m1");
    EXPECT_EQ(std::get<VersionReview>(e.query).artefact_version_id, "v1");
    EXPECT_FALSE(std::get<SourceList>(decoded(R"([1,["sourceList",null]])").query).matter_id);
    EXPECT_EQ(decoded(R"([1,["settingList","ignored",{"x":1}]])").query.index(), 19u);
}

}  // namespace
}  // namespace pelmiran::repositories
