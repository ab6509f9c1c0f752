#pragma once
// The workspace settings the page owns: the only keys a page may write, and the only ones read
// back to it. The workspace identity shares the settings table and is in neither list.
#include <array>
#include <string_view>

namespace pelmiran::repositories {

inline constexpr std::array<std::string_view, 17> kPageSettingKeys = {
    "theme",           "lawyerName",   "barEnrollment",      "defaultJurisdiction",
    "advocateAddress", "advocatePan",  "advocateGstin",      "advocateBankDetails",
    "gstCharge",       "gstRate",      "invoicePrefix",      "deadlineReminders",
    "aiFeatures",      "documentFont", "documentOcrEngines", "timeZone",
    "courtClosedDays"};

// The workspace's time zone (an IANA name); its calendar dates every day the workspace records.
inline constexpr std::string_view kTimeZoneSettingKey = "timeZone";
inline constexpr std::string_view kDefaultWorkspaceTimeZone = "Asia/Kolkata";

// A client's tax details and an invoice's document record, each kept under its record's own
// identifier behind one of these prefixes.
inline constexpr std::array<std::string_view, 2> kRecordSettingPrefixes = {"clientTax:",
                                                                           "invoiceRecord:"};

}  // namespace pelmiran::repositories
