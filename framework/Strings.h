// String lists: the abstract TStrings with its name=value, text and delimited-text access, and
// the concrete TStringList (sorting, duplicates, owned objects, change events).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/Object.h"

namespace skfw {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Every index out of range raises EStringListError with "List index out of bounds (<index>)".
// Strings compare case-insensitively (ASCII letters) unless CaseSensitive is set.
class TStrings : public TPersistent {
  public:
    TStrings() = default;
    ~TStrings() override;

    virtual int Count() const = 0;
    virtual std::string Strings(int index) const = 0;
    // Replaces the string at `index`, keeping its object.
    virtual void Put(int index, const std::string& s);
    // The object attached to a string (null when none). The list does not own it unless the
    // concrete list says so.
    virtual TObject* Objects(int index) const;
    virtual void PutObject(int index, TObject* object);

    // Appends; returns the index where the string went (a sorted list puts it in order).
    virtual int Add(const std::string& s);
    virtual int AddObject(const std::string& s, TObject* object);
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void InsertObject(int index, const std::string& s, TObject* object);
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    // Appends every string (and object) of `strings`.
    void AddStrings(const TStrings& strings);

    virtual int IndexOf(const std::string& s) const;
    int IndexOfObject(const TObject* object) const;
    // The index of the first "name=value" entry with that name, or -1.
    int IndexOfName(const std::string& name) const;
    // The name of a "name=value" entry ("" when the string has no separator).
    std::string Names(int index) const;
    // The value of the named entry ("" when there is none).
    std::string Values(const std::string& name) const;
    // Sets the named entry's value, adding the entry when there is none; an empty value deletes
    // the entry.
    void SetValues(const std::string& name, const std::string& value);
    // The value part of the entry at `index` ("" when the string has no separator).
    std::string ValueFromIndex(int index) const;
    void SetValueFromIndex(int index, const std::string& value);

    char NameValueSeparator() const { return nameValueSeparator_; }
    void SetNameValueSeparator(char c) { nameValueSeparator_ = c; }

    // Every string followed by "\n".
    std::string Text() const;
    // Replaces the contents with the lines of `text`, split at LF, CR LF or CR; a line break at
    // the very end does not start another (empty) line.
    virtual void SetText(const std::string& text);

    // The strings joined by Delimiter; a string is put in QuoteChar quotes (inner quotes
    // doubled) when it contains the delimiter, the quote character or, unless StrictDelimiter,
    // a character with code 32 or below. A list of one empty string gives two quote characters.
    std::string DelimitedText() const;
    // Replaces the contents with the items of `text`: quoted items as written (doubled quotes
    // give one); unless StrictDelimiter, blanks and control characters also end an item and are
    // skipped around items. A delimiter at the very end adds an empty item.
    void SetDelimitedText(const std::string& text);
    // DelimitedText with "," and '"', StrictDelimiter off, whatever the list's own settings.
    std::string CommaText() const;
    void SetCommaText(const std::string& text);

    char Delimiter() const { return delimiter_; }
    void SetDelimiter(char c) { delimiter_ = c; }
    char QuoteChar() const { return quoteChar_; }
    void SetQuoteChar(char c) { quoteChar_ = c; }
    bool StrictDelimiter() const { return strictDelimiter_; }
    void SetStrictDelimiter(bool value) { strictDelimiter_ = value; }

    bool CaseSensitive() const { return caseSensitive_; }
    virtual void SetCaseSensitive(bool value) { caseSensitive_ = value; }
    // Whether the list keeps its strings in order (never, for the abstract list).
    virtual bool Sorted() const { return false; }

    // Copies the strings and objects of another string list, with its separator, delimiter,
    // quote character and StrictDelimiter. Any other source raises the conversion error.
    void Assign(const TPersistent* source) override;
    // Same count and the same strings (compared exactly).
    bool Equals(const TStrings& strings) const;

    virtual void Exchange(int index1, int index2);
    // Moves the string and its object so that it ends up at `newIndex`.
    virtual void Move(int curIndex, int newIndex);

    // Batches changes: a concrete list reports a batch once (see TStringList).
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return updateCount_; }

  protected:
    // Called with true when the first BeginUpdate opens a batch and with false when the last
    // EndUpdate closes it.
    virtual void SetUpdateState(bool updating);
    // < 0, 0 or > 0, case-insensitive unless CaseSensitive.
    virtual int CompareStrings(const std::string& a, const std::string& b) const;
    [[noreturn]] void IndexError(int index) const;
    void CheckIndex(int index, int count) const;

  private:
    std::string DelimitedTextWith(char delimiter, char quote, bool strict) const;
    void SetDelimitedTextWith(const std::string& text, char delimiter, char quote, bool strict);

    int updateCount_ = 0;
    char nameValueSeparator_ = '=';
    char delimiter_ = ',';
    char quoteChar_ = '"';
    bool strictDelimiter_ = false;
    bool caseSensitive_ = false;
};

// A string list held in memory.
//
// Change events: outside a batch every change raises OnChanging before and OnChange after it.
// Inside BeginUpdate ... EndUpdate the first change raises OnChanging and the final EndUpdate
// raises OnChange once, if anything changed.
//
// Sorted lists keep their strings in CompareStrings order: Add puts a string in place and applies
// Duplicates (dupIgnore: the existing index is returned and nothing changes; dupError:
// EStringListError "String list does not allow duplicates"; dupAccept: added before the equal
// ones); Insert, Put, Exchange and Move raise EStringListError "Operation not allowed on sorted
// list". Duplicates matters only for sorted lists.
class TStringList : public TStrings {
  public:
    TStringList() = default;
    // With `ownsObjects`, the list destroys the objects of the strings it deletes or clears and
    // those left at its own destruction (not the object replaced by PutObject).
    explicit TStringList(bool ownsObjects) : ownsObjects_(ownsObjects) {}
    ~TStringList() override;

    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Strings(int index) const override;
    void Put(int index, const std::string& s) override;
    TObject* Objects(int index) const override;
    void PutObject(int index, TObject* object) override;

    int Add(const std::string& s) override;
    int AddObject(const std::string& s, TObject* object) override;
    void Insert(int index, const std::string& s) override;
    void InsertObject(int index, const std::string& s, TObject* object) override;
    void Delete(int index) override;
    void Clear() override;
    int IndexOf(const std::string& s) const override;
    void Exchange(int index1, int index2) override;
    void Move(int curIndex, int newIndex) override;

    // Binary search of a sorted list: true when `s` is there, with `index` at its first
    // occurrence; otherwise false, with `index` where it would be inserted.
    bool Find(const std::string& s, int& index) const;
    // Sorts an unsorted list by CompareStrings (equal strings keep their order).
    void Sort();
    // Sorts an unsorted list by `compare`, given the list and two indexes (< 0, 0, > 0).
    using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;
    void CustomSort(const TStringListSortCompare& compare);

    bool Sorted() const override { return sorted_; }
    // Setting it sorts the list.
    void SetSorted(bool value);
    TDuplicates Duplicates() const { return duplicates_; }
    void SetDuplicates(TDuplicates value) { duplicates_ = value; }
    // A sorted list is sorted again under the new rule.
    void SetCaseSensitive(bool value) override;
    bool OwnsObjects() const { return ownsObjects_; }
    void SetOwnsObjects(bool value) { ownsObjects_ = value; }

    const TNotifyEvent& OnChange() const { return onChange_; }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }
    const TNotifyEvent& OnChanging() const { return onChanging_; }
    void SetOnChanging(TNotifyEvent handler) { onChanging_ = std::move(handler); }

  protected:
    void SetUpdateState(bool updating) override;
    // Raise the change events as described above.
    virtual void Changing();
    virtual void Changed();

  private:
    struct Item {
        std::string string;
        TObject* object = nullptr;
    };

    void CheckNotSorted() const;
    void InsertItem(int index, const std::string& s, TObject* object);

    std::vector<Item> items_;
    bool sorted_ = false;
    bool ownsObjects_ = false;
    TDuplicates duplicates_ = TDuplicates::dupIgnore;
    bool batchChanged_ = false;
    TNotifyEvent onChange_;
    TNotifyEvent onChanging_;
};

}  // namespace skfw
