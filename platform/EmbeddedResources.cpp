/*
 * Keeps a process-wide list of resource tables that callers add with RegisterEmbeddedResources,
 * and searches them, in the order they were added, for an entry whose type and name both match.
 * One mutex guards the list for adding and for searching.
 */
#include "EmbeddedResources.h"

#include <strings.h>

#include <mutex>
#include <vector>

namespace {

struct Registry {
    std::mutex lock;
    std::vector<std::pair<const EmbeddedResource*, std::size_t>> tables;
};

// Built on first use: the generated tables register from their own static initialisers.
Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

bool SameText(std::string_view a, std::string_view b)
{
    // Sizes are compared first, so a prefix never matches: "png" against "pngx" fails before
    // strncasecmp runs.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

void RegisterEmbeddedResources(const EmbeddedResource* table, std::size_t count)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    registry.tables.emplace_back(table, count);
}

const EmbeddedResource* FindEmbeddedResource(std::string_view type, std::string_view name)
{
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    // The first hit wins: when two tables hold the same type and name, the one registered first is
    // returned.
    for (const auto& [table, count] : registry.tables)
        for (std::size_t i = 0; i < count; ++i)
            if (SameText(type, table[i].type) && SameText(name, table[i].name))
                return &table[i];
    return nullptr;
}
