/*
 * Checks how a path approved in a file dialog becomes usable by one window. A grant starts under
 * kNativePickerOwner as a path plus the kind of dialog; the first matching claim moves it to the
 * claiming window, which can then claim it again. Another window, or a claim for the other kind of
 * dialog, is refused, and a poisoned registry refuses even a grant already held.
 */
#include "native_services/native_picker_grants.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace pelmiran {
namespace {

void grant(NativePickerGrantRegistry& r, const fs::path& p, PickerDialog d) {
    r.grants[std::string(kNativePickerOwner)].insert({p.string(), d});
}

TEST(NativePickerGrants, FirstClaimMovesTheGrantToTheWindowWhichKeepsIt) {
    testing::TempDir dir;
    // Only the folder is made canonical, since the export file does not exist yet and
    // fs::canonical fails on a missing path.
    const fs::path target = fs::canonical(dir.path()) / "export.pdf";
    NativePickerGrantRegistry r;
    grant(r, target, PickerDialog::Save);

    auto first = claim_native_picker_path(r, "main", target.string(), PickerDialog::Save);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, target);
    EXPECT_TRUE(r.grants[std::string(kNativePickerOwner)].empty());
    EXPECT_TRUE(claim_native_picker_path(r, "main", target.string(), PickerDialog::Save).ok());

    auto other = claim_native_picker_path(r, "other", target.string(), PickerDialog::Save);
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "Path was not approved by the native picker");
    // Looks with contains, because operator[] would itself insert the entry.
    EXPECT_FALSE(r.grants.contains("other"));
}

TEST(NativePickerGrants, OpenDialogGrantCannotBeClaimedForAWriteAndViceVersa) {
    testing::TempDir dir;
    const fs::path evidence = fs::canonical(dir.path()) / "evidence.pdf";
    std::ofstream(evidence) << "x";
    NativePickerGrantRegistry r;
    grant(r, evidence, PickerDialog::Open);

    EXPECT_FALSE(claim_native_picker_path(r, "main", evidence.string(), PickerDialog::Save).ok());
    // The refused claim left the open grant in place for the import that asked for it.
    EXPECT_TRUE(claim_native_picker_path(r, "main", evidence.string(), PickerDialog::Open).ok());
    // The kind moves with the grant, so holding it for opening still gives no right to write.
    EXPECT_FALSE(claim_native_picker_path(r, "main", evidence.string(), PickerDialog::Save).ok());

    r.poisoned = true;
    auto s = claim_native_picker_path(r, "main", evidence.string(), PickerDialog::Open);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Native picker grant registry is unavailable");
}

}  // namespace
}  // namespace pelmiran
