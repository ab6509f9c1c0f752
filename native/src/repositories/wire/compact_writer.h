#pragma once
// The compact text from which command hashes are computed. Stored hashes rest on these exact
// bytes, so every form is written here by hand (on std::to_chars), never by a library writer.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace pelmiran::wire {

// Shortest round-trip digits; plain notation with at least one digit after the point when the
// decimal exponent of the first digit lies from -5 to 15 ("3.0", "0.00001", "-0.0"), otherwise
// scientific ("1e+16", "1.5e-7"; without the plus sign when plus_in_exponent is false).
// A value that is not finite is written null.
void append_float_form(std::string& out, double value, bool plus_in_exponent = true);

// Quotation marks; \" \\ \b \t \n \f \r; other characters below U+0020 as \u00xx; every
// other byte (the solidus, U+007F and non-ASCII included) unchanged.
void append_text(std::string& out, std::string_view text);

void append_integer(std::string& out, std::int64_t value);
void append_unsigned(std::string& out, std::uint64_t value);

// A JSON value in the same compact style: integers exact, floating values in the float form,
// object members in the byte order of their keys.
void append_compact_json(std::string& out, const Json& value);

}  // namespace pelmiran::wire
