/*
 * Answers look-ups from an in-memory index of names by fold and reloads it when it is older than
 * m_maxAge. m_mutex guards the index and its state for short moments, while m_loading is held for
 * a whole load and is always taken first. The loader runs without m_mutex, so add and forget can
 * come in between: added names are merged into the new index, and a changed m_generation makes the
 * load drop its result.
 */
#include "store/folded_names.h"

#include "base/name_fold.h"

namespace store {

FoldedNames::FoldedNames(Clock::duration maxAge) : m_maxAge(maxAge) {}

bool FoldedNames::isFresh() const { return m_loadedAt && Clock::now() - *m_loadedAt < m_maxAge; }

std::vector<std::string> FoldedNames::namesFolding(const std::string& folded, const Loader& loader) {
    bool mustLoad = false;
    {
        std::scoped_lock lock(m_mutex);
        // Without a copy every caller has to load or wait for the load; with an old copy, a load
        // already running is enough.
        mustLoad = !m_loadedAt || (!isFresh() && !m_isLoading);
    }
    if (mustLoad) load(loader);
    std::vector<std::string> out;
    std::scoped_lock lock(m_mutex);
    const auto [first, last] = m_byFold.equal_range(folded);
    for (auto it = first; it != last; ++it) out.push_back(it->second);
    return out;
}

void FoldedNames::load(const Loader& loader) {
    std::scoped_lock loading(m_loading);
    unsigned generation = 0;
    {
        std::scoped_lock lock(m_mutex);
        if (isFresh()) return;  // loaded by the caller this one waited for
        m_isLoading = true;
        m_addedDuringLoad.clear();
        generation = m_generation;
    }
    const std::optional<std::vector<std::string>> names = loader();
    std::unordered_multimap<std::string, std::string> fresh;
    if (names) {
        fresh.reserve(names->size());
        for (const std::string& name : *names) fresh.emplace(base::foldName(name), name);
    }
    std::scoped_lock lock(m_mutex);
    m_isLoading = false;
    // A failed load keeps the old copy and is tried again by the next caller.
    if (!names || generation != m_generation) return;
    for (const std::string& name : m_addedDuringLoad) fresh.emplace(base::foldName(name), name);
    m_addedDuringLoad.clear();
    m_byFold.swap(fresh);
    m_loadedAt = Clock::now();
}

void FoldedNames::add(const std::string& name) {
    std::scoped_lock lock(m_mutex);
    // The running loader may have read the names before this one existed. If it did read it, the
    // name is held twice.
    if (m_isLoading) m_addedDuringLoad.push_back(name);
    if (m_loadedAt) m_byFold.emplace(base::foldName(name), name);
}

void FoldedNames::forget() {
    std::scoped_lock lock(m_mutex);
    // A load in progress remembers the old number and so will not bring the forgotten names back.
    ++m_generation;
    m_byFold.clear();
    m_loadedAt.reset();
}

}  // namespace store
