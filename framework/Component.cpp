// The component class: owner-based lifetime, names, component state, free notification and
// the end-of-loading call.
#include "framework/Component.h"

#include <algorithm>
#include <cctype>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/SysUtils.h"

namespace skfw {

namespace {

// Compares addresses and never looks into the component, so a caller may ask about one that a
// handler has already deleted.
bool Contains(const std::vector<TComponent*>& list, const TComponent* component) {
    return std::find(list.begin(), list.end(), component) != list.end();
}

void Erase(std::vector<TComponent*>& list, const TComponent* component) {
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

// Accepts a letter or underscore followed by letters, digits or underscores: "Port_1" passes,
// "1Port" and the empty string do not. The casts to unsigned char matter because the character
// tests are undefined for negative values.
bool IsIdentifier(const std::string& name) {
    const auto isStart = [](unsigned char c) { return std::isalpha(c) != 0 || c == '_'; };
    const auto isPart = [](unsigned char c) { return std::isalnum(c) != 0 || c == '_'; };
    if (name.empty() || !isStart(static_cast<unsigned char>(name[0])))
        return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return isPart(static_cast<unsigned char>(c)); });
}

}  // namespace

TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr)
        owner->InsertComponent(this);
}

// The order matters. The whole owned tree is marked as being destroyed first, then the linked
// components are told and recorded in told_, then the owned ones are deleted. RemoveComponent
// comes last, since it reads both the mark and told_ to avoid telling anyone twice. By now the
// derived parts are gone, so whoever is notified can rely only on the TComponent part.
TComponent::~TComponent() {
    Destroying();
    RemoveFreeNotifications();
    DestroyComponents();
    if (owner_ != nullptr)
        owner_->RemoveComponent(this);
}

void TComponent::SetName(const std::string& name) {
    if (name == name_)
        return;
    if (!name.empty() && !IsIdentifier(name))
        throw EComponentError(
            Format("Component name \"%s\" is not a valid component name.", {name}));
    // Passing this as the exception keeps the component from clashing with itself. A name that is
    // refused throws before name_ changes.
    if (owner_ != nullptr)
        owner_->ValidateName(name, this);
    name_ = name;
}

void TComponent::ValidateName(const std::string& name, const TComponent* except) const {
    if (name.empty())
        return;
    for (const TComponent* c : components_) {
        if (c != except && SameText(c->name_, name))
            throw EComponentError(Format("A component named %s already exists.", {name}));
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError(Format("List index out of bounds (%d)", {index}));
    return components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty())
        return nullptr;
    for (TComponent* c : components_) {
        if (SameText(c->name_, name))
            return c;
    }
    return nullptr;
}

void TComponent::InsertComponent(TComponent* component) {
    if (component == nullptr || component->owner_ == this)
        return;
    if (component == this)
        throw EComponentError("A component cannot own itself.");
    // Checked before the component leaves its old owner, so a name clash leaves the ownership as
    // it was.
    ValidateName(component->name_, component);
    if (component->owner_ != nullptr)
        component->owner_->RemoveComponent(component);
    Insert(component);
    // The design state is only switched on here; joining an owner that is not designing leaves the
    // component's own flag alone.
    if (InState(csDesigning))
        component->SetDesigning(true);
    // The new component is not told about itself: when called from its constructor it is not
    // fully built yet.
    Notification(component, TOperation::opInsert);
    // Handlers may add or remove components, so the loop walks a copy and checks each entry
    // against the live list before calling it.
    const std::vector<TComponent*> others = components_;
    for (TComponent* c : others) {
        if (c != component && Contains(components_, c))
            c->Notification(component, TOperation::opInsert);
    }
}

void TComponent::RemoveComponent(TComponent* component) {
    if (component == nullptr || component->owner_ != this)
        return;
    // A component being destroyed has already told its free-notification list; those are not
    // told twice.
    const std::vector<TComponent*> told =
        component->InState(csDestroying) ? component->told_ : std::vector<TComponent*>{};
    if (!Contains(told, this))
        Notification(component, TOperation::opRemove);
    const std::vector<TComponent*> others = components_;
    for (TComponent* c : others) {
        if (c != component && !Contains(told, c) && Contains(components_, c))
            c->Notification(component, TOperation::opRemove);
    }
    // Unlinked only after the notifications, so the handlers still find the component in the list
    // with its owner set.
    Remove(component);
}

void TComponent::DestroyComponents() {
    // Last inserted first; each component leaves this list in its own destructor.
    while (!components_.empty()) {
        // The destructor calls RemoveComponent on this object, which normally shortens the list.
        TComponent* last = components_.back();
        delete last;
        // Should a destructor have failed to leave the list, do not loop forever on it.
        Erase(components_, last);
    }
}

void TComponent::Destroying() {
    if (InState(csDestroying))
        return;
    state_ |= csDestroying;
    for (TComponent* c : components_)
        c->Destroying();
}

void TComponent::SetDesigning(bool value) {
    if (value)
        state_ |= csDesigning;
    else
        state_ &= ~static_cast<TComponentState>(csDesigning);
    for (TComponent* c : components_)
        c->SetDesigning(value);
}

// The link is mutual: a.FreeNotification(b) adds b to a's list, then b adds a to its own, and the
// call back into a stops because b is already there. Adding the entry before the nested call is
// what ends the recursion.
void TComponent::FreeNotification(TComponent* component) {
    if (component == nullptr || component == this)
        return;
    state_ |= csFreeNotification;
    if (Contains(freeNotifies_, component))
        return;
    freeNotifies_.push_back(component);
    component->FreeNotification(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    RemoveNotification(component);
    if (component != nullptr)
        component->RemoveNotification(this);
}

// Clears one side only; RemoveFreeNotification calls it on both components, so neither calls back
// into the other. Null is harmless here, as the pointer is just compared.
void TComponent::RemoveNotification(TComponent* component) {
    Erase(freeNotifies_, component);
    if (freeNotifies_.empty())
        state_ &= ~static_cast<TComponentState>(csFreeNotification);
}

void TComponent::RemoveFreeNotifications() {
    // Takes the last entry afresh each time, so a handler may change the list meanwhile. With a
    // and b linked in that order, b is told first. Both sides are unlinked before the call, so the
    // removal in the base Notification finds nothing left to do.
    while (!freeNotifies_.empty()) {
        TComponent* other = freeNotifies_.back();
        freeNotifies_.pop_back();
        other->RemoveNotification(this);
        told_.push_back(other);
        other->Notification(this, TOperation::opRemove);
    }
    state_ &= ~static_cast<TComponentState>(csFreeNotification);
}

void TComponent::BeginLoading() {
    SetLoadingState(true);
}

void TComponent::EndLoading() {
    // Reading is over for the whole tree before any Loaded runs; each Loaded then sees its
    // owned components still loading, as they are told after their owner.
    SetLoadingState(false);
    CallLoaded();
}

// Starting sets both flags, but ending clears only csReading; csLoading stays until CallLoaded
// reaches the component.
void TComponent::SetLoadingState(bool loading) {
    if (loading)
        state_ |= csLoading | csReading;
    else
        state_ &= ~static_cast<TComponentState>(csReading);
    for (TComponent* c : components_)
        c->SetLoadingState(loading);
}

void TComponent::CallLoaded() {
    if (InState(csLoading)) {
        Loaded();
        // Cleared again here in case an override of Loaded does not call the base method.
        state_ &= ~static_cast<TComponentState>(csLoading);
    }
    // By index: a Loaded may add components (which were not loading and are skipped).
    for (std::size_t i = 0; i < components_.size(); ++i)
        components_[i]->CallLoaded();
}

// Also runs when a component merely leaves its owner without being destroyed, so that drops its
// free-notification links with the components told.
void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component != nullptr)
        RemoveFreeNotification(component);
}

void TComponent::Loaded() {
    state_ &= ~static_cast<TComponentState>(csLoading);
}

void TComponent::Insert(TComponent* component) {
    components_.push_back(component);
    component->owner_ = this;
}

void TComponent::Remove(TComponent* component) {
    Erase(components_, component);
    component->owner_ = nullptr;
}

}  // namespace skfw
