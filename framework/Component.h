// The component class: owner-based lifetime, names, component state, free notification and
// the end-of-loading call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/Object.h"

namespace skfw {

enum TComponentStateFlag : std::uint32_t {
    csLoading = 0x1,
    csReading = 0x2,
    csWriting = 0x4,
    csDestroying = 0x8,
    csDesigning = 0x10,
    csAncestor = 0x20,
    csUpdating = 0x40,
    csFixups = 0x80,
    csFreeNotification = 0x100,
    csInline = 0x200,
    csDesignInstance = 0x400,
};
using TComponentState = std::uint32_t;

enum class TOperation { opInsert, opRemove };

// Lifetime and notifications. In C++ the derived part of a component is already destroyed while
// ~TComponent runs, so the notifications sent from there reach the *other* components only: the
// component being destroyed is passed as a plain TComponent pointer that may be compared with
// stored references but not downcast or used. Likewise the opInsert notifications sent from the
// constructor see a component whose derived part does not exist yet. A derived destructor that
// wants the others told while it is still whole calls RemoveFreeNotifications first.
class TComponent : public TPersistent {
  public:
    // A component with an owner is destroyed by its owner (unless destroyed earlier).
    explicit TComponent(TComponent* owner);
    // Destroys the owned components, tells every component in the free-notification list
    // (opRemove) and leaves the owner (which tells its other components).
    ~TComponent() override;

    TComponent* Owner() const { return owner_; }

    const std::string& Name() const { return name_; }
    // A name is empty or an identifier (letter or "_", then letters, digits, "_"), unique
    // (case-insensitively) among the owner's components; otherwise EComponentError.
    void SetName(const std::string& name);

    std::intptr_t Tag() const { return tag_; }
    void SetTag(std::intptr_t tag) { tag_ = tag; }

    int ComponentCount() const { return static_cast<int>(components_.size()); }
    // Raises EListError for an index out of range.
    TComponent* Components(int index) const;
    TComponent* FindComponent(const std::string& name) const;
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    void DestroyComponents();

    TComponentState ComponentState() const { return state_; }
    bool InState(TComponentStateFlag flag) const { return (state_ & flag) != 0; }
    // Marks the component (and the components it owns) as being destroyed.
    void Destroying();
    // Design mode for this component and what it owns (what a form designer sets).
    void SetDesigning(bool value);

    // Both components tell each other when one of them is destroyed.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Loading of stored properties: BeginLoading sets csLoading/csReading on this component
    // and what it owns; EndLoading clears them and calls Loaded on each, owner first.
    void BeginLoading();
    void EndLoading();

    // Creates a component owned by `owner`; the owner destroys it.
    template <class T, class... Args>
    static T* CreateOwned(TComponent* owner, Args&&... args) {
        auto component = std::make_unique<T>(owner, std::forward<Args>(args)...);
        return component.release();  // owned by `owner` from here on
    }

  protected:
    // Called when `component` is inserted or removed (destroyed) among the owner's components,
    // or when a component in the free-notification list is destroyed.
    virtual void Notification(TComponent* component, TOperation operation);
    // Called once all stored properties have been read; clears csLoading (overrides call the
    // inherited Loaded first).
    virtual void Loaded();
    // Tells every component in the free-notification list that this one goes away (opRemove)
    // and empties the list; the destructor does it in any case.
    void RemoveFreeNotifications();

  private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);
    void RemoveNotification(TComponent* component);
    void SetLoadingState(bool loading);
    void CallLoaded();
    // Throws EComponentError unless `name` is valid and free among this component's components
    // (`except` is the component being named or inserted).
    void ValidateName(const std::string& name, const TComponent* except) const;

    TComponent* owner_ = nullptr;
    std::string name_;
    std::intptr_t tag_ = 0;
    TComponentState state_ = 0;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> freeNotifies_;
    // The components already told of this one's destruction (kept until it leaves its owner).
    std::vector<TComponent*> told_;
};

// A component class's instance is "owned" when its owner destroys it; deleting a component
// directly is allowed and removes it from its owner first.

}  // namespace skfw
