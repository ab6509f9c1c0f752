#pragma once
// A real encrypted workspace for the run-context commands: created and migrated through the
// headless runner (keys in the session's Secret Service), then filled with fixture rows by SQL
// on a separately keyed connection, as the document foundation and the matter handlers would
// have written them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "db/sqlite.h"
#include "json/json.h"
#include "support/direct_workspace.h"
#include "support/invoke_runner.h"
#include "support/temp_dir.h"

namespace pelmiran::testing {

namespace fs = std::filesystem;

// SQL text literal.
inline std::string q(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}
inline std::string q_or_null(const std::optional<std::string>& text) {
    return text ? q(*text) : "NULL";
}

inline std::string generation(int n) {
    char hex[33];
    std::snprintf(hex, sizeof hex, "%032x", n);
    return "extraction-generation:" + std::string(hex);
}
inline std::string completion(int n) {
    return "sha256:" + sha256_hex("completion-" + std::to_string(n));
}
inline std::string hash_hex(int n) {
    return sha256_hex("document-bytes-" + std::to_string(n));
}

struct VersionRow {
    std::string id;
    std::string document;
    int number = 1;
    std::optional<std::string> source_hash;
    std::string lifecycle = "active";
    std::string extraction = "complete";
    int needs_ocr = 0;
    std::optional<int> pages = 1;
    bool finalized = true;
    std::optional<std::string> generation_id;
    std::optional<std::string> completion_digest;
    int extraction_revision = 1;
};

inline std::string document_sql(const std::string& id, const std::string& matter,
                                const std::string& lifecycle = "active") {
    return "INSERT INTO "
           "documents(id,matter_id,path,name,extension,size_bytes,fingerprint,lifecycle_state) "
           "VALUES(" +
           q(id) + "," + q(matter) + "," + q("/custody/" + id) + "," + q(id + ".pdf") +
           ",'pdf',10," + q("fp-" + id) + "," + q(lifecycle) + ");\n";
}

inline std::string version_sql(const VersionRow& v) {
    return "INSERT INTO "
           "document_versions(id,document_id,version_number,path,name,extension,size_bytes,"
           "fingerprint,"
           "mime_type,needs_ocr,source_hash,lifecycle_state,extraction_state,page_count,finalized_"
           "at,"
           "extraction_generation_id,extraction_completion_digest,extraction_revision) VALUES(" +
           q(v.id) + "," + q(v.document) + "," + std::to_string(v.number) + "," +
           q("/custody/" + v.id) + "," + q(v.id + ".pdf") + ",'pdf',10," + q("fp-" + v.id) +
           ",'application/pdf'," + std::to_string(v.needs_ocr) + "," + q_or_null(v.source_hash) +
           "," + q(v.lifecycle) + "," + q(v.extraction) + "," +
           (v.pages ? std::to_string(*v.pages) : "NULL") + "," +
           (v.finalized ? "'2024-01-02 10:00:00'" : "NULL") + "," + q_or_null(v.generation_id) +
           "," + q_or_null(v.completion_digest) + "," + std::to_string(v.extraction_revision) +
           ");\n";
}

// One span of a version, carrying the version's own identity as the identity trigger asks;
// `text_expression` is SQL (a quoted literal, or a CAST for the broken cases).
inline std::string span_sql(const std::string& version, int ordinal, int page,
                            const std::string& text_expression) {
    return "INSERT INTO "
           "extraction_spans(matter_id,document_id,document_version_id,ordinal,page,source_hash,"
           "text,"
           "start_offset,end_offset) SELECT d.matter_id, dv.document_id, dv.id, " +
           std::to_string(ordinal) + ", " + std::to_string(page) + ", dv.source_hash, " +
           text_expression +
           ", 0, 0 FROM document_versions dv JOIN documents d ON d.id = dv.document_id WHERE dv.id "
           "= " +
           q(version) + ";\n";
}

// The compact canonical form written independently of the product's writer: members in byte
// order of their keys, the JSON escapes for quotation mark, backslash and control characters,
// integers exactly. The fixtures hold no floating values.
inline void canonical_text(std::string& out, const Json& v) {
    auto text = [&](const std::string& s) {
        out += '"';
        for (unsigned char c : s) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        }
        out += '"';
    };
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [k, m] : v.items()) {  // std::map: byte order of the raw keys
            if (!first) out += ',';
            first = false;
            text(k);
            out += ':';
            canonical_text(out, m);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            canonical_text(out, v[i]);
        }
        out += ']';
    } else if (v.is_string()) {
        text(v.get<std::string>());
    } else {
        out += v.dump();  // integers, booleans and null
    }
}

inline std::string digest_of(const Json& v) {
    std::string out;
    canonical_text(out, v);
    return "sha256:" + sha256_hex(out);
}

// A workspace folder, approved and migrated through the runner, and direct SQL on its database
// keyed from the Secret Service.
class ContextWorkspace {
  public:
    ContextWorkspace() {
        fs::create_directories(dir / "ws");
        fs::create_directories(dir / "other");
        ws = fs::canonical(dir / "ws").string();
        other = fs::canonical(dir / "other").string();
        auto out = run_invoke(dir, {allow(), call("initialize_database", {{"workspacePath", ws}})});
        EXPECT_EQ(out.size(), 2u);
        if (out.size() == 2) {
            EXPECT_EQ(out[1], Json({{"ok", "Database initialized successfully"}}));
        }
    }

    static Json call(std::string_view command, Json args) {
        return {{"command", std::string(command)}, {"args", std::move(args)}};
    }
    Json allow() const { return call("allow_workspace_path", {{"path", ws}}); }

    void exec(const std::string& sql) {
        Database db = open_direct_workspace(ws);
        auto r = db.exec(sql);
        ASSERT_TRUE(r.ok()) << r.error();
    }

    // The calls after an approval, in one runner process; answers one line per call.
    std::vector<Json> run(const std::vector<Json>& calls) {
        std::vector<Json> lines{allow()};
        lines.insert(lines.end(), calls.begin(), calls.end());
        auto out = run_invoke(dir, lines);
        EXPECT_EQ(out.size(), lines.size());
        if (!out.empty()) out.erase(out.begin());
        return out;
    }

    TempDir dir;
    std::string ws;
    std::string other;
};

// Runs the runner on one input file and answers its output lines and its peak resident size
// in bytes.
inline std::pair<std::vector<std::string>, long> run_invoke_measured(const TempDir& dir,
                                                                     const std::string& input) {
    std::ofstream(dir / "in.jsonl", std::ios::binary) << input;
    const std::string in_path = (dir / "in.jsonl").string(),
                      out_path = (dir / "out.jsonl").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen(in_path.c_str(), "rb", stdin);
        std::freopen(out_path.c_str(), "wb", stdout);
        std::freopen("/dev/null", "wb", stderr);
        ::setenv("HOME", dir.path().c_str(), 1);
        ::execl(PELMIRAN_BIN_DIR "/pelmiran-invoke", "pelmiran-invoke", nullptr);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> out;
    std::ifstream file(out_path);
    for (std::string line; std::getline(file, line);) out.push_back(line);
    return {out, usage.ru_maxrss * 1024L};
}

}  // namespace pelmiran::testing

namespace pelmiran::testing {

inline constexpr std::int64_t kMatterRevision = 7;

inline std::string prefixed_hash(int n) {
    return "sha256:" + hash_hex(n);
}

// The rows every run-context test reads: matter m1 at revision 7 with its documents in the
// forms the extraction leaves them (and in every state an assembly must refuse), its issues,
// chronology, claims and propositions; a second matter m2; and m-bare without a revision row.
inline std::string context_fixture_sql() {
    std::string sql =
        "INSERT INTO matters(id,name) VALUES('m1','State v. Rao'),('m2','Other "
        "matter'),('m-bare','No revision');\n"
        "INSERT INTO domain_revisions(scope_type,scope_id,revision) "
        "VALUES('matter','m1',7),('matter','m2',3);\n";
    sql += document_sql("d1", "m1") + document_sql("d2", "m1") + document_sql("d3", "m1") +
           document_sql("d-arch", "m1", "archived") + document_sql("d-other", "m2");
    auto version = [](std::string id, std::string doc, int number, int n) {
        VersionRow v;
        v.id = std::move(id);
        v.document = std::move(doc);
        v.number = number;
        v.source_hash = prefixed_hash(n);
        v.generation_id = generation(n);
        v.completion_digest = completion(n);
        return v;
    };
    VersionRow dv1 = version("dv1", "d1", 2, 1);
    dv1.pages = 3;
    dv1.extraction_revision = 2;
    VersionRow dv0 = version("dv0", "d1", 1, 0);
    dv0.lifecycle = "superseded";
    dv0.pages = 2;
    VersionRow dv2 = version("dv2", "d2", 1, 2);
    dv2.source_hash = hash_hex(2);  // stored before digests carried their prefix
    dv2.extraction = "limited";
    std::vector<VersionRow> rows = {dv1, dv0, dv2};
    auto d3 = [&](std::string id, int number) -> VersionRow& {
        rows.push_back(version(std::move(id), "d3", number, 30 + number));
        return rows.back();
    };
    d3("dv-tomb", 1).lifecycle = "tombstoned";
    d3("dv-unfinal", 2).finalized = false;
    {
        VersionRow& v = d3("dv-pending", 3);
        v.extraction = "pending";
        v.generation_id.reset();
        v.completion_digest.reset();
        v.extraction_revision = 0;
    }
    {
        VersionRow& v = d3("dv-ocr", 4);
        v.extraction = "needs_ocr";
        v.needs_ocr = 1;
    }
    d3("dv-nopages", 5).pages.reset();
    d3("dv-nogen", 6).generation_id.reset();
    d3("dv-nodigest", 7).completion_digest.reset();
    d3("dv-nospan", 8).pages = 2;
    d3("dv-blob", 9);
    d3("dv-badutf8", 10);
    d3("dv-nullhash", 11).source_hash.reset();
    rows.push_back(version("dv-arch", "d-arch", 1, 70));
    rows.push_back(version("dv-other", "d-other", 1, 50));
    for (const auto& v : rows) sql += version_sql(v);

    sql += span_sql("dv1", 1, 1, q("First page, first span.")) +
           span_sql("dv1", 2, 1, q("Second span with \"quotes\", a \\ backslash and a\ttab")) +
           span_sql("dv1", 3, 2, q("Second page: \u2603 snowman")) +
           span_sql("dv1", 10, 2, q("Ordinal ten")) +
           span_sql("dv1", 4, 3, q("Third page\nwith a line break")) +
           span_sql("dv1", 11, 3, q("Bell \x01 and DEL \x7f")) +
           span_sql("dv0", 1, 1, q("Old first")) + span_sql("dv0", 2, 1, q("Old second")) +
           span_sql("dv2", 1, 1, q("Bare hash page")) + span_sql("dv-tomb", 1, 1, q("Tombstoned")) +
           span_sql("dv-unfinal", 1, 1, q("Unfinalized")) +
           span_sql("dv-nopages", 1, 1, q("No pages")) +
           span_sql("dv-nogen", 1, 1, q("No generation")) +
           span_sql("dv-nodigest", 1, 1, q("No digest")) +
           span_sql("dv-nospan", 1, 2, q("Only page two")) +
           span_sql("dv-blob", 1, 1, "CAST(x'426c6f62' AS BLOB)") +
           span_sql("dv-badutf8", 1, 1, "CAST(x'4261642dff2d62797465' AS TEXT)") +
           span_sql("dv-arch", 1, 1, q("Archived")) + span_sql("dv-other", 1, 1, q("Other matter"));

    sql +=
        "INSERT INTO issues(id,matter_id,title,description) VALUES"
        "('i1','m1','Bail conditions','Whether the surety suffices'),('i2','m1','Custody',''),"
        "('i-other','m2','Other',''),('i-bare','m-bare','Bare','');\n"
        "INSERT INTO chronology(id,matter_id,event_date,event_description) VALUES"
        "('c1','m1','2024-03-01','FIR registered at Koramangala');\n"
        "INSERT INTO matter_claims(id,matter_id,text,classification) VALUES"
        "('mc1','m1','abcde','admitted'),('mc-euro','m1','\u20ac\u20ac\u20ac\u20ac','admitted'),"
        "('mc-blob','m1',CAST(x'00ff' AS BLOB),'admitted');\n"
        "INSERT INTO legal_propositions(id,matter_id,revision,text) VALUES"
        "('lp1','m1',4,'Section 480 BNSS governs bail'),('lp-empty','m1',0,''),"
        "('lp-badrev','m1','x','Broken revision');\n";
    return sql;
}

// Two versions carrying one generation identifier with different texts: a damaged database
// (the schema's unique index on the identifier is gone), the only way one reference can come
// with two contents inside one read transaction.
inline std::string twin_generation_sql() {
    VersionRow a, b;
    a.id = "dv-twin-a";
    a.document = "d4";
    a.source_hash = prefixed_hash(60);
    a.generation_id = generation(60);
    a.completion_digest = completion(60);
    b = a;
    b.id = "dv-twin-b";
    b.document = "d5";
    b.source_hash = prefixed_hash(61);
    return "DROP INDEX idx_document_versions_extraction_generation;\n" + document_sql("d4", "m1") +
           document_sql("d5", "m1") + version_sql(a) + version_sql(b) +
           span_sql("dv-twin-a", 1, 1, q("Twin A")) + span_sql("dv-twin-b", 1, 1, q("Twin B"));
}

}  // namespace pelmiran::testing
