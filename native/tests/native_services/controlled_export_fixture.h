#pragma once
// The rows controlled drafting leaves behind for one approved version: a matter, a legal
// draft whose current version is the proposal's, the proposal, and the capability table,
// plus the insert of one export authorization for given bytes.
#include <string>
#include <string_view>

#include "crypto/crypto.h"

namespace pelmiran::testing {

inline std::string export_digest(std::string_view bytes) {
    return "sha256:" + sha256_hex(bytes);
}

inline constexpr std::string_view kApprovedDraftRows = R"(
    INSERT INTO matters(id,name) VALUES('m-1','State v. Rao');
    INSERT INTO artefacts(id,matter_id,kind,title) VALUES('art-1','m-1','legal-draft','Bail application');
    INSERT INTO artefact_versions(id,artefact_id,version_number,title,content,content_format,word_count,content_hash)
      VALUES('ver-1','art-1',1,'Bail application','<p>Draft</p>','html',1,'h');
    UPDATE artefacts SET current_version_id='ver-1' WHERE id='art-1';
    CREATE TABLE IF NOT EXISTS controlled_drafting_proposals(proposal_digest TEXT PRIMARY KEY,
      payload_digest TEXT NOT NULL, desktop_request_id TEXT NOT NULL UNIQUE, matter_id TEXT NOT NULL,
      artefact_id TEXT NOT NULL, artefact_version_id TEXT NOT NULL UNIQUE, review_id TEXT NOT NULL UNIQUE,
      created_at TEXT NOT NULL DEFAULT (datetime('now','utc')));
    INSERT INTO controlled_drafting_proposals(proposal_digest,payload_digest,desktop_request_id,matter_id,
      artefact_id,artefact_version_id,review_id) VALUES('sha256:p','sha256:q','req-1','m-1','art-1','ver-1','rev-1');
    CREATE TABLE IF NOT EXISTS controlled_export_capabilities(token TEXT PRIMARY KEY,matter_id TEXT NOT NULL,
      artefact_version_id TEXT NOT NULL,source_hash TEXT NOT NULL,source_bytes BLOB NOT NULL,
      output_digest TEXT NOT NULL,format TEXT NOT NULL,output_bytes BLOB NOT NULL,expires_at TEXT NOT NULL,
      consumed_at TEXT);
)";

// The token is "controlled-export:" + 32 hexadecimal digits derived from `seed`; `life` is an
// SQLite date modifier such as "+300 seconds". The bytes must not contain quotes.
inline std::string authorization_token(int seed) {
    return "controlled-export:" + sha256_hex(std::to_string(seed)).substr(0, 32);
}
inline std::string authorization_insert_sql(const std::string& token, std::string_view bytes,
                                            std::string_view life = "+300 seconds") {
    const std::string src = "<p>Draft</p>";
    return "INSERT INTO "
           "controlled_export_capabilities(token,matter_id,artefact_version_id,source_hash,"
           "source_bytes,output_digest,format,output_bytes,expires_at) VALUES('" +
           token + "','m-1','ver-1','" + export_digest(src) + "',CAST('" + src + "' AS BLOB),'" +
           export_digest(bytes) + "','html',CAST('" + std::string(bytes) +
           "' AS BLOB),strftime('%Y-%m-%dT%H:%M:%SZ','now','" + std::string(life) + "'));";
}

}  // namespace pelmiran::testing
