// The registered names by their folded form, kept in memory so that a log-in can ask
// for a look-alike of a registered name without reading every user.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace store {

class FoldedNames {
public:
    using Clock = std::chrono::steady_clock;
    // Every registered name; nothing when the database failed (it logs why).
    using Loader = std::function<std::optional<std::vector<std::string>>()>;

    explicit FoldedNames(Clock::duration maxAge);

    // The names whose fold is folded. Loads the names first when there is no copy yet, or
    // when the copy is older than maxAge and no other caller is loading it already (that
    // caller's wait is the only one: the others answer from the old copy meanwhile).
    // No lock of the index is held while the loader runs.
    std::vector<std::string> namesFolding(const std::string& folded, const Loader& load);
    // A name registered through this process, known at once.
    void add(const std::string& name);
    // Another database: the copy no longer says anything.
    void forget();

private:
    bool isFresh() const;  // m_mutex held
    void load(const Loader& loader);

    const Clock::duration m_maxAge;
    std::mutex m_loading;  // one load at a time
    mutable std::mutex m_mutex;
    std::unordered_multimap<std::string, std::string> m_byFold;
    std::optional<Clock::time_point> m_loadedAt;
    bool m_isLoading = false;
    std::vector<std::string> m_addedDuringLoad;
    unsigned m_generation = 0;
};

}  // namespace store
