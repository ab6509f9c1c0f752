// The file commands driven through the headless runner: the same router, command table,
// argument reading and answer writing as the page gets.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "crypto/crypto.h"
#include "json/json.h"
#include "support/invoke_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

constexpr const char* kRefused = "Rate limit exceeded for local file operations. Please slow down.";

class FileCommandsRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        ws = fs::canonical(dir.path()) / "ws";
        fs::create_directories(ws / "notes");
        std::ofstream(ws / "notes" / "a.md") << "# Notes";
    }
    // Output lines as written, for checks of member order.
    std::vector<std::string> run_raw(const std::string& input) {
        return testing::run_invoke_text(dir, input);
    }
    std::vector<Json> run(const std::vector<std::string>& lines) {
        std::string input;
        for (const auto& l : lines) input += l + "\n";
        std::vector<Json> out;
        for (const auto& l : run_raw(input)) out.push_back(parse_json(l).value());
        return out;
    }
    static std::string call(const std::string& command, const Json& args,
                            const std::string& window = "main") {
        return json_text(Json{{"command", command}, {"args", args}, {"window", window}});
    }
    std::string approve(const std::string& window = "main") {
        return call("allow_workspace_path", {{"path", ws.string()}}, window);
    }
    static std::string grant(const fs::path& p, const char* dialog) {
        return json_text(Json{{"grant", p.string()}, {"dialog", dialog}});
    }

    testing::TempDir dir;
    fs::path ws;
};

TEST_F(FileCommandsRunner, AnswersRecordsWithTheirMembersInOrder) {
    const std::string page = call("scan_directory_paginated",
                                  {{"path", ws.string()}, {"cursor", nullptr}, {"pageSize", 0}});
    auto out =
        run_raw(approve() + "\n" + page + "\n" +
                call("list_workspace_text_excerpts", {{"workspacePath", ws.string()}}) + "\n");
    ASSERT_EQ(out.size(), 3u);
    const std::string& p = out[1];
    std::size_t at = 0;
    for (const char* key :
         {"\"root\"", "\"entries\"", "\"path\"", "\"name\"", "\"extension\"", "\"size\"",
          "\"is_dir\"", "\"modified\"", "\"fingerprint\"", "\"depth\"", "\"total_files\"",
          "\"total_dirs\"", "\"total_size\"", "\"cursor\"", "\"next_cursor\"", "\"has_more\"",
          "\"scan_duration_ms\""}) {
        at = p.find(key, at);
        ASSERT_NE(at, std::string::npos) << key << " in " << p;
    }
    EXPECT_EQ(out[2],
              "{\"ok\":[{\"id\":\"workspace:notes/a.md\",\"title\":\"a.md\","
              "\"relativePath\":\"notes/a.md\",\"text\":\"# Notes\",\"truncated\":false,"
              "\"sourceHash\":\"sha256:" +
                  sha256_hex("# Notes") + "\"}]}");
}

TEST_F(FileCommandsRunner, ABurstOfCallsIsRefusedOnceTheBucketIsEmpty) {
    std::vector<std::string> lines{approve()};
    for (int i = 0; i < 150; ++i) lines.push_back(call("scan_directory", {{"path", ws.string()}}));
    // Approval takes no token, and another window has its own bucket.
    lines.push_back(call("scan_directory", {{"path", ws.string()}}, "second"));
    auto out = run(lines);
    ASSERT_EQ(out.size(), 152u);
    for (int i = 1; i <= 100; ++i) ASSERT_TRUE(out[i].contains("ok")) << i << out[i].dump();
    int refused = 0;
    for (int i = 101; i <= 150; ++i) refused += out[i] == Json({{"error", kRefused}});
    EXPECT_GT(refused, 0);
    EXPECT_EQ(out[151], Json({{"error", "Path is outside the active workspace"}}));
}

TEST_F(FileCommandsRunner, ExportsOnlyToSaveDialogGrantsOfThisWindow) {
    const fs::path dest = ws / "brief.pdf", evidence = ws / "evidence.pdf";
    std::ofstream(evidence) << "original";
    const Json bytes = Json::array({37, 80, 68, 70, 0, 255});
    auto write = [&](const fs::path& p, const std::string& window = "main") {
        return call("write_selected_export", {{"path", p.string()}, {"contents", bytes}}, window);
    };
    auto out = run({approve(), grant(dest, "save"), grant(evidence, "open"), write(dest),
                    write(evidence), write(dest, "second"), write(dest),
                    json_text(Json{{"destroyWindow", "main"}}), write(dest)});
    ASSERT_EQ(out.size(), 9u);
    EXPECT_EQ(out[3], Json({{"ok",
                             {{"path", dest.string()},
                              {"bytes_written", 6},
                              {"fingerprint", sha256_hex(std::string("%PDF\0\xFF", 6))}}}}));
    const Json refused = {{"error", "Export path was not approved by the native save dialog"}};
    EXPECT_EQ(out[4], refused);          // picked in an open dialog: never overwritten
    EXPECT_EQ(out[5], refused);          // another window
    EXPECT_TRUE(out[6].contains("ok"));  // the window kept its grant
    EXPECT_EQ(out[8], refused);          // gone with the destroyed window
    std::ifstream in(evidence);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "original");
}

TEST_F(FileCommandsRunner, MalformedContentsAreRefusedBeforeTheGrantIsUsed) {
    const fs::path dest = ws / "out.bin";
    const std::string head = "{\"command\":\"write_selected_export\",\"args\":{\"path\":\"" +
                             dest.string() + "\",\"contents\":";
    std::string input = approve() + "\n" + grant(dest, "save") + "\n";
    for (const char* bad : {"[1,2,256]", "[0,-1]", "[1,\"a\"]", "[[1]]", "{}", "\"abc\""})
        input += head + bad + "}}\n";
    input += head + "[1,2\n";  // cut short: not JSON at all
    input += json_text(Json{{"command", "write_selected_export"},
                            {"args", {{"path", dest.string()}, {"contents", Json::array()}}}}) +
             "\n";
    auto lines = run_raw(input);
    ASSERT_EQ(lines.size(), 10u);
    const std::string prefix = "invalid args `contents` for command `write_selected_export`: ";
    const char* texts[] = {"invalid value: integer `256`, expected u8",
                           "invalid value: integer `-1`, expected u8",
                           "invalid type: string \"a\", expected u8",
                           "invalid type: sequence, expected u8",
                           "invalid type: map, expected a sequence",
                           "invalid type: string \"abc\", expected a sequence"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(parse_json(lines[2 + i]).value(), Json({{"error", prefix + texts[i]}})) << i;
    EXPECT_TRUE(lines[8].starts_with("{\"error\":\"input line is not JSON: ")) << lines[8];
    // None of the refusals used the dialog's grant up.
    EXPECT_EQ(parse_json(lines[9]).value()["ok"]["bytes_written"], 0);
}

TEST_F(FileCommandsRunner, DraftAndInvoicePdfsAreLaidOutHereAndWrittenOnlyWhereGranted) {
    const fs::path dest = ws / "petition.pdf", other = ws / "other.pdf";
    const Json document = {
        {"title", "Petition"},
        {"paragraphs",
         Json::array({{{"align", "center"}, {"runs", Json::array({{{"text", "PETITION"}}})}}})}};
    auto out =
        run({approve(), grant(dest, "save"),
             call("export_draft_pdf", {{"path", dest.string()}, {"document", document}}),
             call("export_draft_pdf", {{"path", other.string()}, {"document", document}}),
             call("export_draft_pdf",
                  {{"path", dest.string()}, {"document", {{"paragraphs", "none"}}}}),
             call("export_invoice_pdf",
                  {{"path", other.string()}, {"document", {{"blocks", Json::array()}}}}),
             call("export_invoice_pdf",
                  {{"path", dest.string()},
                   {"document",
                    {{"footer", {{"center", "Page {page} of {pages}"}}},
                     {"blocks",
                      Json::array({{{"runs", Json::array({{{"text", "고객 ₹ 500.00"}}})}}})}}}}),
             call("export_invoice_pdf", {{"path", dest.string()}, {"document", {{"blocks", 1}}}})});
    ASSERT_EQ(out.size(), 8u);
    ASSERT_TRUE(out[2].contains("ok")) << out[2].dump();
    EXPECT_GT(out[2]["ok"]["bytes_written"], 1000);
    EXPECT_EQ(out[3], Json({{"error", "Export path was not approved by the native save dialog"}}));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_EQ(out[4],
              Json({{"error", "The draft could not be laid out as a PDF: it has no paragraphs"}}));
    EXPECT_EQ(out[2]["ok"]["pages"], 1);
    EXPECT_EQ(out[2]["ok"]["unprinted"], Json::array());

    // The invoice goes the same road: the same grant, the same record, with what it could not
    // print named (no Korean face is installed here).
    EXPECT_EQ(out[5], Json({{"error", "Export path was not approved by the native save dialog"}}));
    ASSERT_TRUE(out[6].contains("ok")) << out[6].dump();
    std::ifstream in(dest, std::ios::binary);
    const std::string invoice{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(invoice.rfind("%PDF-", 0), 0u);
    EXPECT_EQ(out[6]["ok"]["bytes_written"], invoice.size());
    EXPECT_EQ(out[6]["ok"]["fingerprint"], sha256_hex(invoice));
    EXPECT_EQ(out[6]["ok"]["pages"], 1);
    EXPECT_EQ(out[6]["ok"]["unprinted"],
              Json::array({{{"script", "Korean"},
                            {"characters", "고객"},
                            {"message",
                             "Characters in Korean could not be printed: install a "
                             "Korean font (fonts-noto-cjk)"}}}));
    EXPECT_EQ(
        out[7],
        Json({{"error", "The invoice could not be laid out as a PDF: it has no paragraphs"}}));
}

}  // namespace
}  // namespace pelmiran
