// The framework's list of untyped pointers.
#include "framework/Lists.h"

#include <algorithm>

#include "framework/Exceptions.h"
#include "framework/Format.h"

namespace skfw {

TList::~TList() = default;

// The limit is a parameter because Insert accepts one index more than the others, the position
// just past the end.
void TList::CheckIndex(int index, int count) const {
    if (index < 0 || index >= count)
        throw EListError(Format("List index out of bounds (%d)", {index}));
}

void TList::SetCount(int count) {
    if (count < 0)
        throw EListError(Format("List count out of bounds (%d)", {count}));
    items_.resize(static_cast<std::size_t>(count), nullptr);
}

void TList::SetCapacity(int capacity) {
    if (capacity < Count())
        throw EListError(Format("List capacity out of bounds (%d)", {capacity}));
    // Growing reserves at once, while shrink_to_fit is a request that the library may ignore, so
    // Capacity can stay above the value asked for.
    if (capacity > Capacity())
        items_.reserve(static_cast<std::size_t>(capacity));
    else
        items_.shrink_to_fit();
}

void* TList::Items(int index) const {
    CheckIndex(index, Count());
    return items_[static_cast<std::size_t>(index)];
}

void TList::SetItems(int index, void* item) {
    CheckIndex(index, Count());
    items_[static_cast<std::size_t>(index)] = item;
}

int TList::Add(void* item) {
    items_.push_back(item);
    return Count() - 1;
}

void TList::Insert(int index, void* item) {
    CheckIndex(index, Count() + 1);
    items_.insert(items_.begin() + index, item);
}

void TList::Delete(int index) {
    CheckIndex(index, Count());
    items_.erase(items_.begin() + index);
}

int TList::Remove(void* item) {
    const int index = IndexOf(item);
    if (index >= 0)
        Delete(index);
    return index;
}

// A null result does not tell a missing item from a null item that was removed.
void* TList::Extract(void* item) {
    return Remove(item) >= 0 ? item : nullptr;
}

int TList::IndexOf(const void* item) const {
    const auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void TList::Exchange(int index1, int index2) {
    CheckIndex(index1, Count());
    CheckIndex(index2, Count());
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
}

void TList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex)
        return;
    CheckIndex(curIndex, Count());
    CheckIndex(newIndex, Count());
    void* item = items_[static_cast<std::size_t>(curIndex)];
    // The item leaves the list first, so newIndex counts positions in the shortened list: moving 0
    // to 2 in a, b, c, d gives b, c, d and then b, c, a, d. The last valid index becomes an
    // append.
    items_.erase(items_.begin() + curIndex);
    items_.insert(items_.begin() + newIndex, item);
}

void* TList::First() const {
    return Items(0);
}

// On an empty list this asks for index -1, so it raises EListError, as First does with index 0.
void* TList::Last() const {
    return Items(Count() - 1);
}

void TList::Clear() {
    items_.clear();
    items_.shrink_to_fit();
}

void TList::Pack() {
    // remove shifts the other items forward in their order and returns the new end; erase then
    // cuts off the rest.
    items_.erase(std::remove(items_.begin(), items_.end(), nullptr), items_.end());
}

}  // namespace skfw
