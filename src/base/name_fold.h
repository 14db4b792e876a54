// The form in which two names count as one: look-alikes fold to the same text.
#pragma once

#include <string>
#include <string_view>

namespace base {

// GBK in, a comparison key out (not for display). Folds case (Latin, Greek, Cyrillic),
// full-width forms to their ASCII letters and digits, Greek and Cyrillic letters that
// read as Latin ones to those, 0 to o and 1 to l, and drops trailing ideographic spaces.
// Every other character stays as it is, so Chinese names compare exactly.
std::string foldName(std::string_view gbk);

}  // namespace base
