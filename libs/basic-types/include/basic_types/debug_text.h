#pragma once

#include <string>
#include <string_view>

namespace basic_types {

// Whether a code point stands for itself in a debug text: not a control, format character,
// surrogate, private-use or unassigned code point, line or paragraph separator, nor a space other
// than U+0020.
bool printable(char32_t code_point);
// A nonspacing, spacing or enclosing combining mark.
bool combining_mark(char32_t code_point);

enum class CombiningMarks { shown, escaped };

// A text as debug forms show it: between double quotes, with a backslash before each double quote
// and backslash, \t \r \n \0 for those four controls, and \u{hex} (lower-case hexadecimal) for
// every other character that is not printable, and for combining marks when asked (a mark would
// otherwise attach to the character before it, or to the opening quote). Bytes that are not valid
// UTF-8 show as \u{fffd}.
std::string quoted(std::string_view text, CombiningMarks marks);
std::string quoted(std::string_view text);  // combining marks shown

}  // namespace basic_types
