// Design-time registration: the component classes that a form designer or another tool offers,
// each with its class name, its palette page and a factory.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/Component.h"

namespace skfw {

// Makes a new component of a registered class. With an owner, the owner destroys it unless it
// is destroyed earlier (dropping the returned pointer destroys it and removes it from its owner;
// release() leaves it to the owner).
using TComponentFactory = std::function<std::unique_ptr<TComponent>(TComponent* owner)>;

struct TComponentClass {
    std::string ClassName;
    std::string Page;  // the palette page; filled in by RegisterComponents
    TComponentFactory Create;
};

// The class `T` (constructed from its owner) under `className`.
template <class T>
TComponentClass ComponentClass(std::string className) {
    return TComponentClass{std::move(className), {}, [](TComponent* owner) {
                               return std::unique_ptr<TComponent>(std::make_unique<T>(owner));
                           }};
}

// Places the classes on the palette page `page`, in the order given, after the classes already
// registered. A class whose name is registered already keeps its page and place: registering
// again changes nothing. Any thread may call it.
void RegisterComponents(const std::string& page, const std::vector<TComponentClass>& classes);

// Every registered class, in registration order.
std::vector<TComponentClass> RegisteredComponents();
// The classes of one palette page, in registration order.
std::vector<TComponentClass> RegisteredComponents(const std::string& page);
// The registered class of that name (compared exactly), if there is one.
std::optional<TComponentClass> FindComponentClass(const std::string& className);

}  // namespace skfw
