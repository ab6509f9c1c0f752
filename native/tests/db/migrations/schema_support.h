#pragma once
// Workspace databases for the schema tests: real keyed SQLCipher files with the connection
// settings every workspace connection gets, and a text description of a schema that two
// databases can be compared by.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "db/migration_runner.h"
#include "db/migrations/migrations.h"
#include "db/sqlite.h"
#include "support/temp_dir.h"

namespace pelmiran::testing {

inline constexpr std::string_view kWorkspaceUuid = "0f4c8a5e-3b2d-4e61-9a7c-5d8e2f1b6c30";

class WorkspaceDb {
  public:
    WorkspaceDb() {
        auto opened = Database::open((dir_ / "veyrun_matter.db").string());
        if (!opened.ok()) throw std::runtime_error(opened.error());
        db_ = std::move(opened.value());
        auto key = random_bytes(32);
        if (!key.ok()) throw std::runtime_error(key.error());
        if (auto r = db_.key_raw(key.value()); !r.ok()) throw std::runtime_error(r.error());
        if (auto r = db_.set_busy_timeout(5000); !r.ok()) throw std::runtime_error(r.error());
        if (auto r = db_.exec(
                "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
                "PRAGMA temp_store = MEMORY; PRAGMA trusted_schema = OFF;");
            !r.ok())
            throw std::runtime_error(r.error());
    }

    Database& db() { return db_; }

    // Applies the first `count` versions of the schema, as an older build would have.
    Status migrate_to(std::size_t count) {
        return run_workspace_migrations(db_, kWorkspaceUuid, migration_list().first(count));
    }
    // Applies every version up to and including `version`.
    Status migrate_through(int version) {
        auto list = migration_list();
        std::size_t count = 0;
        while (count < list.size() && list[count].version <= version) ++count;
        return migrate_to(count);
    }
    Status migrate() { return run_workspace_migrations(db_, kWorkspaceUuid); }

    // Runs SQL that must succeed (fixture set-up).
    void exec(const std::string& sql) {
        auto r = db_.exec(sql);
        ASSERT_TRUE(r.ok()) << r.error() << "\n" << sql;
    }
    std::string text(const std::string& sql) {
        auto v = db_.query_text(sql);
        if (!v.ok()) return "<error: " + v.error() + ">";
        return v.value().value_or("<null>");
    }
    std::int64_t number(const std::string& sql) {
        auto v = db_.query_int64(sql);
        EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error()) << "\n" << sql;
        return v.ok() ? v.value() : -1;
    }
    // Every row of a query, each as its columns joined by "|" (NULL shown as "<null>").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        auto st = db_.prepare(sql);
        EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
        if (!st.ok()) return out;
        for (;;) {
            auto row = st->step();
            EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
            if (!row.ok() || !row.value()) return out;
            std::string line;
            for (int i = 0; i < st->column_count(); ++i) {
                if (i) line += '|';
                line += st->column_text_opt(i).value_or("<null>");
            }
            out.push_back(line);
        }
    }

  private:
    TempDir dir_;
    Database db_;
};

// The schema as text: every table with its columns, keys and indexes, then every index and
// trigger with its definition. With `with_table_sql` each table's stored definition is
// included too, which also pins CHECK lists; a database that reached its shape through an
// earlier generation's tables may differ there only in layout.
inline std::string describe_schema(Database& db, bool with_table_sql) {
    auto squeeze = [](std::string text) {
        std::string out;
        bool space = false;
        for (char c : text) {
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                space = true;
                continue;
            }
            if (space && !out.empty()) out += ' ';
            space = false;
            out += c;
        }
        return out;
    };
    auto lines = [&db](const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        auto st = db.prepare(sql);
        if (!st.ok()) return out;
        while (true) {
            auto row = st->step();
            if (!row.ok() || !row.value()) break;
            std::vector<std::string> cols;
            for (int i = 0; i < st->column_count(); ++i)
                cols.push_back(st->column_text_opt(i).value_or("NULL"));
            out.push_back(cols);
        }
        return out;
    };
    std::string out;
    for (const auto& t :
         lines("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
        const std::string& name = t[0];
        out += "table " + name + "\n";
        for (const auto& c : lines("SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden "
                                   "FROM pragma_table_xinfo('" +
                                   name + "') ORDER BY cid"))
            out += "  column " + c[0] + " " + c[1] + " " + c[2] + " notnull=" + c[3] +
                   " default=" + c[4] + " pk=" + c[5] + (c[6] == "0" ? "" : " hidden=" + c[6]) +
                   "\n";
        for (const auto& f :
             lines("SELECT id, seq, \"from\", \"table\", \"to\", on_update, on_delete FROM "
                   "pragma_foreign_key_list('" +
                   name + "') ORDER BY id, seq"))
            out += "  foreign-key " + f[0] + "." + f[1] + " " + f[2] + " -> " + f[3] + "(" + f[4] +
                   ") on-update=" + f[5] + " on-delete=" + f[6] + "\n";
        for (const auto& i :
             lines("SELECT name, \"unique\", origin, partial FROM pragma_index_list('" + name +
                   "') ORDER BY name")) {
            std::string columns;
            for (const auto& k :
                 lines("SELECT coalesce(name, '<expr>'), \"desc\" FROM pragma_index_xinfo('" +
                       i[0] + "') WHERE key = 1 ORDER BY seqno"))
                columns += (columns.empty() ? "" : ", ") + k[0] + (k[1] == "1" ? " DESC" : "");
            out += "  index " + i[0] + " unique=" + i[1] + " origin=" + i[2] + " partial=" + i[3] +
                   " (" + columns + ")\n";
        }
        if (with_table_sql) out += "  sql " + squeeze(t[1]) + "\n";
    }
    for (const auto& o : lines("SELECT type, name, tbl_name, sql FROM sqlite_master WHERE type IN "
                               "('index', 'trigger') "
                               "AND sql IS NOT NULL ORDER BY type, name"))
        out += o[0] + " " + o[1] + " on " + o[2] + "\n  sql " + squeeze(o[3]) + "\n";
    return out;
}

}  // namespace pelmiran::testing
