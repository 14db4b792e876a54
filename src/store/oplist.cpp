#include "store/oplist.h"

#include <algorithm>

namespace store {

std::vector<std::string> oplistNames(std::string_view oplist) {
    std::vector<std::string> names;
    for (std::size_t hash = oplist.find('#'); hash != std::string_view::npos; hash = oplist.find('#')) {
        if (hash > 0) names.emplace_back(oplist.substr(0, hash));
        oplist.remove_prefix(hash + 1);
    }
    return names;
}

bool oplistHas(std::string_view oplist, std::string_view name) {
    if (name.empty()) return false;
    const std::vector<std::string> names = oplistNames(oplist);
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace store
