// The framework's list of untyped pointers, and a typed view of it.
#pragma once

#include <vector>

#include "framework/Object.h"

namespace skfw {

// An ordered list of pointers. The list never owns what its items point to. Every index out of
// range raises EListError with "List index out of bounds (<index>)".
class TList : public TObject {
  public:
    TList() = default;
    ~TList() override;

    int Count() const { return static_cast<int>(items_.size()); }
    // Changing the count cuts the list or pads it with null items.
    void SetCount(int count);
    int Capacity() const { return static_cast<int>(items_.capacity()); }
    // Reserves room; a capacity below the count raises EListError.
    void SetCapacity(int capacity);

    void* Items(int index) const;
    void SetItems(int index, void* item);

    // Appends; returns the new item's index.
    int Add(void* item);
    // Inserts before `index` (Count appends).
    void Insert(int index, void* item);
    void Delete(int index);
    // Deletes the first item equal to `item`; returns its former index, or -1.
    int Remove(void* item);
    // Like Remove but returns the item (null when it was not there).
    void* Extract(void* item);
    int IndexOf(const void* item) const;
    void Exchange(int index1, int index2);
    // Moves the item at `curIndex` so that it ends up at `newIndex`.
    void Move(int curIndex, int newIndex);
    void* First() const;
    void* Last() const;
    void Clear();

    // Removes every null item.
    void Pack();

  private:
    void CheckIndex(int index, int count) const;

    std::vector<void*> items_;
};

// A TList of T pointers.
template <class T>
class TListOf {
  public:
    int Count() const { return list_.Count(); }
    T* Items(int index) const { return static_cast<T*>(list_.Items(index)); }
    T* operator[](int index) const { return Items(index); }
    int Add(T* item) { return list_.Add(item); }
    void Insert(int index, T* item) { list_.Insert(index, item); }
    void Delete(int index) { list_.Delete(index); }
    int Remove(T* item) { return list_.Remove(item); }
    int IndexOf(const T* item) const { return list_.IndexOf(item); }
    T* First() const { return static_cast<T*>(list_.First()); }
    T* Last() const { return static_cast<T*>(list_.Last()); }
    void Clear() { list_.Clear(); }
    TList& List() { return list_; }
    const TList& List() const { return list_; }

  private:
    TList list_;
};

}  // namespace skfw
