// The registry of component classes: pages, order, repeated registration and the factories.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/ComponentRegistry.h"

namespace {

using namespace skfw;

// Differs from Beta only in its type, which is enough for a dynamic_cast to tell which factory
// ran.
class Alpha : public TComponent {
  public:
    using TComponent::TComponent;
};
class Beta : public TComponent {
  public:
    using TComponent::TComponent;
};

// Joins class and page, as in "RegAlpha@Test page 1", so one comparison checks names, pages and
// order together.
std::vector<std::string> Names(const std::vector<TComponentClass>& classes) {
    std::vector<std::string> names;
    for (const TComponentClass& c : classes)
        names.push_back(c.ClassName + "@" + c.Page);
    return names;
}

TEST(ComponentRegistryTest, PagesOrderAndFactories) {
    RegisterComponents("Test page 1", {ComponentClass<Alpha>("RegAlpha")});
    RegisterComponents("Test page 2", {ComponentClass<Beta>("RegBeta"),
                                       ComponentClass<Alpha>("RegAlpha")});  // already there
    // A repeated registration is ignored: RegAlpha keeps its first page and does not show up on
    // the second.
    EXPECT_EQ(Names(RegisteredComponents("Test page 1")),
              std::vector<std::string>{"RegAlpha@Test page 1"});
    EXPECT_EQ(Names(RegisteredComponents("Test page 2")),
              std::vector<std::string>{"RegBeta@Test page 2"});

    const auto beta = FindComponentClass("RegBeta");
    ASSERT_TRUE(beta.has_value());
    TComponent owner(nullptr);
    // The component has an owner as well as this pointer. Resetting the pointer removes it from
    // the owner's list, so the owner does not destroy it a second time.
    std::unique_ptr<TComponent> made = beta->Create(&owner);
    EXPECT_NE(dynamic_cast<Beta*>(made.get()), nullptr);
    EXPECT_EQ(owner.ComponentCount(), 1);
    made.reset();  // destroyed by the caller: it leaves its owner
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_FALSE(FindComponentClass("regbeta").has_value());  // names compare exactly
}

}  // namespace
