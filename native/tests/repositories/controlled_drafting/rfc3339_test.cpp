#include "repositories/controlled_drafting/contract/rfc3339.h"

#include <gtest/gtest.h>

#include "db/sqlite.h"

namespace pelmiran::controlled_drafting {
namespace {

TEST(Rfc3339, ReadsOffsetsSeparatorsAndFractionsAsInstants) {
    const Instant utc = parse_rfc3339("2026-12-16T04:30:00Z").value();
    EXPECT_EQ(utc.seconds, 1797395400);
    for (const char* same :
         {"2026-12-16 10:00:00+05:30", "2026-12-16t04:30:00z", "2026-12-16T04:30:00-00:00",
          "2026-12-15T23:00:00-05:30", "2026-12-16T04:30:00.000Z"})
        EXPECT_EQ(parse_rfc3339(same), utc) << same;
    EXPECT_EQ(parse_rfc3339("2026-12-16T04:30:00.5Z")->nanos, 500000000);
    EXPECT_EQ(parse_rfc3339("2026-12-16T04:30:00.123456789987Z")->nanos, 123456789);
    EXPECT_EQ(parse_rfc3339("1969-12-31T23:59:59.75Z"), (Instant{-1, 750000000}));
    EXPECT_TRUE(parse_rfc3339("2024-02-29T00:00:00Z").has_value());
    EXPECT_TRUE(parse_rfc3339("2000-02-29T23:59:59+23:59").has_value());
    EXPECT_LT(*parse_rfc3339("2026-12-16T04:30:00.000000001Z"),
              *parse_rfc3339("2026-12-16T10:00:00.000000002+05:30"));

    for (const char* refused : {"2026-02-29T00:00:00Z",
                                "1900-02-29T00:00:00Z",
                                "2026-13-01T00:00:00Z",
                                "2026-00-10T00:00:00Z",
                                "2026-04-31T00:00:00Z",
                                "2026-12-00T00:00:00Z",
                                "2026-12-16T24:00:00Z",
                                "2026-12-16T23:60:00Z",
                                "2026-12-16T23:59:60Z",
                                "2026-12-16T04:30:00",
                                "2026-12-16T04:30:00.Z",
                                "2026-12-16T04:30Z",
                                "2026-12-16",
                                "2026-12-16_04:30:00Z",
                                "2026-12-16T04:30:00+0530",
                                "2026-12-16T04:30:00+24:00",
                                "2026-12-16T04:30:00+05:60",
                                "2026-12-16T04:30:00Z ",
                                " 2026-12-16T04:30:00Z",
                                "26-12-16T04:30:00Z",
                                "2026-1-16T04:30:00Z",
                                "2026-12-16T04:30:00+05:30:00",
                                "２026-12-16T04:30:00Z",
                                ""})
        EXPECT_FALSE(parse_rfc3339(refused).has_value()) << refused;
}

TEST(Rfc3339, ExportExpiryIsWrittenInUtcWithTheFewestExactFractionDigits) {
    const Instant at = parse_rfc3339("2026-12-31T23:58:00Z").value();
    struct Case {
        std::int32_t nanos;
        const char* text;
    };
    for (const Case& c :
         {Case{0, "2027-01-01T00:03:00+00:00"}, Case{120000000, "2027-01-01T00:03:00.120+00:00"},
          Case{123456000, "2027-01-01T00:03:00.123456+00:00"},
          Case{1, "2027-01-01T00:03:00.000000001+00:00"}}) {
        const std::string text =
            format_rfc3339_utc(controlled_export_expiry({at.seconds, c.nanos}, 300, 0));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(parse_rfc3339(text), controlled_export_expiry({at.seconds, c.nanos}, 300, 0));
    }
    EXPECT_EQ(controlled_export_expiry({10, 900000000}, 0, 200000000), (Instant{11, 100000000}));
    // The capability's consumer compares the text with the database's own date functions.
    auto db = Database::open(":memory:");
    ASSERT_TRUE(db.ok());
    auto read = db->query_text("SELECT datetime('2027-01-01T00:03:00.120+00:00')");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), "2027-01-01 00:03:00");
}

}  // namespace
}  // namespace pelmiran::controlled_drafting
