/*
 * Keeps one process-wide list of component classes behind a mutex. Registration appends entries
 * under the lock. The lookups filter or search a copy taken under that lock, so callers can run
 * factories without holding it.
 */
#include "framework/ComponentRegistry.h"

#include <algorithm>
#include <mutex>

namespace skfw {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<TComponentClass> classes;
};

// Built on first use, so a registration made during static initialisation already finds it ready.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

void RegisterComponents(const std::string& page, const std::vector<TComponentClass>& classes) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    for (const TComponentClass& c : classes) {
        // Tested against the growing list, so a name repeated within one call is dropped as well.
        const bool known =
            std::any_of(registry.classes.begin(), registry.classes.end(),
                        [&](const TComponentClass& r) { return r.ClassName == c.ClassName; });
        if (known)
            continue;
        TComponentClass entry = c;
        entry.Page = page;
        registry.classes.push_back(std::move(entry));
    }
}

std::vector<TComponentClass> RegisteredComponents() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.classes;
}

std::vector<TComponentClass> RegisteredComponents(const std::string& page) {
    std::vector<TComponentClass> found = RegisteredComponents();
    found.erase(std::remove_if(found.begin(), found.end(),
                               [&](const TComponentClass& c) { return c.Page != page; }),
                found.end());
    return found;
}

std::optional<TComponentClass> FindComponentClass(const std::string& className) {
    // The loop runs over its own copy, so moving an entry out leaves the registry intact.
    for (TComponentClass& c : RegisteredComponents()) {
        if (c.ClassName == className)
            return std::move(c);
    }
    return std::nullopt;
}

}  // namespace skfw
