/*
 * Checks how components own, name and notify each other. An owner destroys what it owns, and a
 * removal is reported to siblings through the owner and to others through a free notification.
 * Most tests watch this with a probe that writes its destruction and loading to a shared log and
 * keeps the insertions and removals it hears of. Components made with `new` and an owner belong to
 * that owner, so the tests do not delete them unless deletion is the point.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Component.h"
#include "framework/Exceptions.h"

using skfw::TComponent;
using skfw::TOperation;

namespace {

// Addresses are kept as numbers: the tests compare them after the components are gone.
std::uintptr_t Addr(const TComponent* c) {
    return reinterpret_cast<std::uintptr_t>(c);
}
using Addrs = std::vector<std::uintptr_t>;

// Records what it is told in a shared log; holds an optional reference it clears on removal.
class TProbe : public TComponent {
  public:
    // The log is borrowed and written to even by the destructor, so it must be declared before the
    // probes and outlive them.
    TProbe(TComponent* owner, std::string tag, std::vector<std::string>* log)
        : TComponent(owner), tag_(std::move(tag)), log_(log) {}
    // Runs before the base destructor, which destroys the owned components, so an owner's line
    // comes before the lines of what it owns.
    ~TProbe() override { log_->push_back(tag_ + " destroyed"); }

    // Asks `other` to report its end, without which `ref` would be left dangling. Null just clears
    // the reference.
    void Reference(TComponent* other) {
        ref = other;
        if (other != nullptr)
            other->FreeNotification(this);
    }
    TComponent* ref = nullptr;
    // What it heard of removals; a test may point it elsewhere to read it after the probe is gone.
    Addrs heard;
    Addrs* removed = &heard;
    std::vector<TComponent*> inserted;

  protected:
    void Notification(TComponent* component, TOperation operation) override {
        // The base class goes first so that its own bookkeeping for the removed component is done
        // before the probe reacts.
        TComponent::Notification(component, operation);
        if (operation == TOperation::opRemove) {
            removed->push_back(Addr(component));
            // By now the component is being destroyed, so it is only compared by address and never
            // called.
            if (component == ref)
                ref = nullptr;
        } else {
            inserted.push_back(component);
        }
    }
    void Loaded() override {
        TComponent::Loaded();
        log_->push_back(tag_ + " loaded");
    }

  private:
    std::string tag_;
    std::vector<std::string>* log_;
};

}  // namespace

TEST(TComponent, FreeNotificationReachesTheReferrerWhenTheReferencedGoes) {
    std::vector<std::string> log;
    TProbe a(nullptr, "A", &log);
    auto b = std::make_unique<TProbe>(nullptr, "B", &log);
    a.Reference(b.get());
    const std::uintptr_t bAddress = Addr(b.get());
    // Neither probe has an owner, so the free notification is the only way for A to hear of this.
    b.reset();
    EXPECT_EQ(a.ref, nullptr);
    EXPECT_EQ(a.heard, Addrs{bAddress});
}

TEST(TComponent, FreeNotificationIsMutualSoTheReferrerMayGoFirst) {
    std::vector<std::string> log;
    TProbe b(nullptr, "B", &log);
    auto a = std::make_unique<TProbe>(nullptr, "A", &log);
    a->Reference(&b);
    const std::uintptr_t aAddress = Addr(a.get());
    a.reset();  // B forgets A; otherwise destroying B would touch freed memory
    EXPECT_EQ(b.heard, Addrs{aAddress});
}

TEST(TComponent, OwnerDestroysOwnedInReverseOrderAndSiblingsAreTold) {
    std::vector<std::string> log;
    auto owner = std::make_unique<TProbe>(nullptr, "owner", &log);
    auto* first = new TProbe(owner.get(), "first", &log);  // owned
    auto* second = new TProbe(owner.get(), "second", &log);
    auto* third = new TProbe(owner.get(), "third", &log);
    first->Reference(second);  // siblings: told once, through the owner
    ASSERT_EQ(owner->ComponentCount(), 3);
    // Siblings hear of those inserted after them but not of themselves, so `first` has two entries
    // where the owner has three.
    EXPECT_EQ(first->inserted, (std::vector<TComponent*>{second, third}));
    EXPECT_EQ(owner->inserted, (std::vector<TComponent*>{first, second, third}));

    Addrs firstHeard;
    first->removed = &firstHeard;
    // The addresses are taken now because the pointers lead nowhere once the owner is gone.
    const Addrs thirdThenSecond = {Addr(third), Addr(second)};
    owner.reset();
    // The order is last in, first out, after the owner's own line.
    EXPECT_EQ(log, (std::vector<std::string>{"owner destroyed", "third destroyed",
                                             "second destroyed", "first destroyed"}));
    // `first` outlived the two others and heard of each once.
    EXPECT_EQ(firstHeard, thirdThenSecond);
}

TEST(TComponent, DeletingAnOwnedComponentDirectlyLeavesItsOwner) {
    std::vector<std::string> log;
    TProbe owner(nullptr, "owner", &log);
    auto* child = new TProbe(&owner, "child", &log);
    auto* other = new TProbe(&owner, "other", &log);
    auto* grandchild = new TProbe(child, "grandchild", &log);
    other->Reference(grandchild);  // not a sibling: a free notification
    child->SetName("Child");

    // The log shows the child first, as its destructor body starts first, but the removals are
    // heard the other way round: the grandchild is destroyed inside the child's base destructor,
    // before the child leaves its owner.
    const Addrs grandchildThenChild = {Addr(grandchild), Addr(child)};
    delete child;
    EXPECT_EQ(log, (std::vector<std::string>{"child destroyed", "grandchild destroyed"}));
    EXPECT_EQ(owner.ComponentCount(), 1);
    // The list closes up: `other` was at index 1 and moves to 0.
    EXPECT_EQ(owner.Components(0), other);
    EXPECT_EQ(owner.FindComponent("child"), nullptr);
    EXPECT_EQ(other->ref, nullptr);
    EXPECT_EQ(other->heard, grandchildThenChild);
}

TEST(TComponent, DestroyingStateIsSetOnOwnedComponents) {
    class TWatcher : public TComponent {
      public:
        TWatcher(TComponent* owner, bool* sawDestroying) : TComponent(owner), saw_(sawDestroying) {}
        // Reads the state before the watcher's own base destructor has started, so the flag can
        // only have been set by the owner.
        ~TWatcher() override { *saw_ = InState(skfw::csDestroying); }

      private:
        bool* saw_;
    };
    bool sawDestroying = false;
    {
        TComponent owner(nullptr);
        // Not leaked: the owner destroys it at the end of this block.
        new TWatcher(&owner, &sawDestroying);
    }
    EXPECT_TRUE(sawDestroying);
}

TEST(TComponent, ComponentsOutOfRangeIsAListError) {
    TComponent owner(nullptr);
    try {
        owner.Components(0);
        FAIL() << "no exception";
    } catch (const skfw::EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (0)");
    }
    EXPECT_THROW(owner.Components(-1), skfw::EListError);
}

TEST(TComponent, SetNameValidatesIdentifierAndUniqueness) {
    TComponent owner(nullptr);
    auto* a = new TComponent(&owner);
    auto* b = new TComponent(&owner);
    a->SetName("Foo");
    EXPECT_EQ(owner.FindComponent("FOO"), a);

    struct Case {
        TComponent* target;
        const char* name;
        const char* error;  // null: accepted
    };
    // The rows run in order and build on each other. While `a` is called Foo, "foo" is refused for
    // `b`, since names are compared without regard to case; after `a` gets the empty name, the
    // last row can take Foo. Empty names are exempt from the uniqueness rule, as both components
    // hold one at the same time.
    const Case cases[] = {
        {b, "x y", "Component name \"x y\" is not a valid component name."},
        {b, "1abc", "Component name \"1abc\" is not a valid component name."},
        {b, "foo", "A component named foo already exists."},
        {b, "_bar9", nullptr},
        {a, "FOO", nullptr},  // renaming itself in another case
        {b, "", nullptr},
        {a, "", nullptr},
        {b, "Foo", nullptr},  // free again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = c.target->Name();
        try {
            c.target->SetName(c.name);
            EXPECT_EQ(c.error, nullptr) << "accepted";
            EXPECT_EQ(c.target->Name(), c.name);
        } catch (const skfw::EComponentError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.error);
            // A refused name must leave the old one in place.
            EXPECT_EQ(c.target->Name(), before);
        }
    }
}

TEST(TComponent, EndLoadingCallsLoadedOwnerFirst) {
    std::vector<std::string> log;
    TProbe form(nullptr, "form", &log);
    auto* panel = new TProbe(&form, "panel", &log);
    new TProbe(panel, "button", &log);
    new TProbe(&form, "label", &log);
    form.BeginLoading();
    EXPECT_TRUE(panel->InState(skfw::csLoading));
    EXPECT_TRUE(panel->InState(skfw::csReading));
    form.EndLoading();
    // Each component comes before what it owns, and a whole branch is finished before the next
    // sibling, so the button inside the panel precedes the label.
    EXPECT_EQ(log, (std::vector<std::string>{"form loaded", "panel loaded", "button loaded",
                                             "label loaded"}));
    EXPECT_FALSE(panel->InState(skfw::csLoading));
    EXPECT_FALSE(panel->InState(skfw::csReading));
}

TEST(TComponent, DesigningPassesToOwnedAndInsertedComponents) {
    TComponent form(nullptr);
    auto* before = new TComponent(&form);
    // Reaches the component that is already owned; the one created next picks the state up on
    // insertion.
    form.SetDesigning(true);
    auto* after = new TComponent(&form);
    EXPECT_TRUE(before->InState(skfw::csDesigning));
    EXPECT_TRUE(after->InState(skfw::csDesigning));
    form.SetDesigning(false);
    EXPECT_FALSE(after->InState(skfw::csDesigning));
}

TEST(TComponent, InsertComponentMovesBetweenOwners) {
    TComponent first(nullptr);
    TComponent second(nullptr);
    auto* child = new TComponent(&first);
    // Insertion takes the child out of its old owner's list first, so it never has two owners that
    // would both destroy it.
    second.InsertComponent(child);
    EXPECT_EQ(child->Owner(), &second);
    EXPECT_EQ(first.ComponentCount(), 0);
    EXPECT_EQ(second.ComponentCount(), 1);

    auto* clash = new TComponent(&first);
    // Both components may be called "Same" as long as their owners differ. The clash arises only
    // on the move, which must throw before anything changes, leaving the child with `second`.
    clash->SetName("Same");
    child->SetName("Same");
    EXPECT_THROW(first.InsertComponent(child), skfw::EComponentError);
    EXPECT_EQ(child->Owner(), &second);
}
