// The oplist column: names each followed by "#".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace store {

// Empty names are skipped; text after the last "#" is not a name.
std::vector<std::string> oplistNames(std::string_view oplist);

// Whole names only: bob is not listed by bobby#.
bool oplistHas(std::string_view oplist, std::string_view name);

}  // namespace store
