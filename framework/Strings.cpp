// String lists: the abstract TStrings and the concrete TStringList.
#include "framework/Strings.h"

#include <algorithm>
#include <numeric>

#include "framework/Exceptions.h"
#include "framework/Format.h"
#include "framework/SysUtils.h"

namespace skfw {

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative and count as blanks.
// Control characters count as blanks along with the space.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

// Doubles each quote inside the text so that SetDelimitedTextWith can tell it from the closing
// one: c"d becomes "c""d".
std::string Quoted(const std::string& s, char quote) {
    std::string out(1, quote);
    for (char c : s) {
        out += c;
        if (c == quote)
            out += quote;
    }
    out += quote;
    return out;
}

}  // namespace

// ---- TStrings ---------------------------------------------------------------------------------

TStrings::~TStrings() = default;

void TStrings::IndexError(int index) const {
    throw EStringListError(Format("List index out of bounds (%d)", {index}));
}

// The limit is a parameter so that an insertion can pass Count() + 1 and accept the place just
// after the last item.
void TStrings::CheckIndex(int index, int count) const {
    if (index < 0 || index >= count)
        IndexError(index);
}

// Replaces by deleting and inserting, for lists that offer nothing better. The object is fetched
// first because Delete drops it with the string, and the batch makes both steps one change.
void TStrings::Put(int index, const std::string& s) {
    CheckIndex(index, Count());
    BeginUpdate();
    try {
        TObject* object = Objects(index);
        Delete(index);
        InsertObject(index, s, object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// The base class stores no objects: a valid index gives null, and PutObject checks the index and
// drops its object. Lists that keep objects override both.
TObject* TStrings::Objects(int index) const {
    CheckIndex(index, Count());
    return nullptr;
}

void TStrings::PutObject(int index, TObject* /*object*/) {
    CheckIndex(index, Count());
}

int TStrings::Add(const std::string& s) {
    const int index = Count();
    Insert(index, s);
    return index;
}

int TStrings::AddObject(const std::string& s, TObject* object) {
    const int index = Add(s);
    PutObject(index, object);
    return index;
}

// Built on Insert, so a derived list whose Insert calls InsertObject must override this too, as
// TStringList does, or the two would call each other without end.
void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
    Insert(index, s);
    PutObject(index, object);
}

void TStrings::AddStrings(const TStrings& strings) {
    BeginUpdate();
    try {
        // Count first: `strings` may be this list.
        const int n = strings.Count();
        for (int i = 0; i < n; ++i)
            AddObject(strings.Strings(i), strings.Objects(i));
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

int TStrings::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i) {
        if (CompareStrings(Strings(i), s) == 0)
            return i;
    }
    return -1;
}

// Compares pointers, so a null argument finds the first item that has no object.
int TStrings::IndexOfObject(const TObject* object) const {
    for (int i = 0; i < Count(); ++i) {
        if (Objects(i) == object)
            return i;
    }
    return -1;
}

// The name ends at the first separator, so with '=' the entry a=b=c has the name a and the value
// b=c. Entries without a separator are skipped, and the first match wins.
int TStrings::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string s = Strings(i);
        const auto sep = s.find(nameValueSeparator_);
        if (sep != std::string::npos && CompareStrings(s.substr(0, sep), name) == 0)
            return i;
    }
    return -1;
}

std::string TStrings::Names(int index) const {
    const std::string s = Strings(index);
    const auto sep = s.find(nameValueSeparator_);
    return sep == std::string::npos ? std::string() : s.substr(0, sep);
}

// A missing name and an entry with nothing after its separator both give ""; IndexOfName tells
// them apart.
std::string TStrings::Values(const std::string& name) const {
    const int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

// An empty value removes the entry, or does nothing when there is none. Otherwise the first entry
// of that name is replaced, or a new one is added.
void TStrings::SetValues(const std::string& name, const std::string& value) {
    const int index = IndexOfName(name);
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    const std::string entry = name + nameValueSeparator_ + value;
    if (index < 0) {
        Add(entry);
    } else if (Sorted()) {
        // A sorted list cannot replace in place; the entry goes where its order puts it.
        TObject* object = Objects(index);
        BeginUpdate();
        try {
            Delete(index);
            AddObject(entry, object);
        } catch (...) {
            EndUpdate();
            throw;
        }
        EndUpdate();
    } else {
        Put(index, entry);
    }
}

std::string TStrings::ValueFromIndex(int index) const {
    const std::string s = Strings(index);
    const auto sep = s.find(nameValueSeparator_);
    return sep == std::string::npos ? std::string() : s.substr(sep + 1);
}

// As in SetValues, an empty value deletes the whole entry, so the indexes of later items drop by
// one.
void TStrings::SetValueFromIndex(int index, const std::string& value) {
    if (value.empty()) {
        Delete(index);
        return;
    }
    const std::string s = Strings(index);
    const auto sep = s.find(nameValueSeparator_);
    const std::string name = sep == std::string::npos ? std::string() : s.substr(0, sep);
    Put(index, name + nameValueSeparator_ + value);
}

// Each item gets a line break, the last one too, so a trailing empty item survives a round trip
// through SetText. An item that itself holds a break comes back as several.
std::string TStrings::Text() const {
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        out += Strings(i);
        out += '\n';
    }
    return out;
}

void TStrings::SetText(const std::string& text) {
    BeginUpdate();
    try {
        Clear();
        std::size_t start = 0;
        // A break ends a line rather than starting one, so a final break adds no empty item: "a\n"
        // gives one item, while "a\r\n\nb" gives a, an empty item and b.
        while (start < text.size()) {
            const auto end = text.find_first_of("\r\n", start);
            if (end == std::string::npos) {
                Add(text.substr(start));
                break;
            }
            Add(text.substr(start, end - start));
            start = end + 1;
            // CR followed by LF is one break, so the LF is skipped; a lone CR or LF also ends a
            // line.
            if (text[end] == '\r' && start < text.size() && text[start] == '\n')
                ++start;
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::DelimitedTextWith(char delimiter, char quote, bool strict) const {
    // A list holding one empty string is written as two quotes, because plain empty text would
    // read back as an empty list.
    if (Count() == 1 && Strings(0).empty())
        return std::string(2, quote);
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        const std::string s = Strings(i);
        // Quotes only what would otherwise be split or misread. With comma and double quote, the
        // items a b and c are written as "a b",c when not strict; in strict mode the blank needs
        // no quotes.
        const bool quoteIt = std::any_of(s.begin(), s.end(), [&](char c) {
            return c == delimiter || c == quote || (!strict && IsBlank(c));
        });
        if (i > 0)
            out += delimiter;
        out += quoteIt ? Quoted(s, quote) : s;
    }
    return out;
}

void TStrings::SetDelimitedTextWith(const std::string& text, char delimiter, char quote,
                                    bool strict) {
    const std::size_t n = text.size();
    std::size_t p = 0;
    // Outside strict mode blanks around items are dropped and also separate them, so a b,c gives
    // three items; in strict mode this does nothing and only the delimiter separates.
    const auto skipBlanks = [&] {
        while (!strict && p < n && IsBlank(text[p]))
            ++p;
    };
    BeginUpdate();
    try {
        Clear();
        skipBlanks();
        while (p < n) {
            std::string item;
            if (text[p] == quote) {
                ++p;
                while (p < n) {
                    if (text[p] == quote) {
                        // Two quotes in a row inside a quoted item stand for one; a single quote
                        // closes the item. If the text ends first, what was gathered so far is the
                        // item.
                        if (p + 1 < n && text[p + 1] == quote) {
                            item += quote;
                            p += 2;
                            continue;
                        }
                        ++p;
                        break;
                    }
                    item += text[p++];
                }
            } else {
                // An item that starts at a delimiter is empty, so a,,b gives a, an empty item and
                // b.
                const std::size_t begin = p;
                while (p < n && text[p] != delimiter && (strict || !IsBlank(text[p])))
                    ++p;
                item = text.substr(begin, p - begin);
            }
            Add(item);
            skipBlanks();
            if (p < n && text[p] == delimiter) {
                ++p;
                // The loop stops at the end of the text, so the empty item after a final delimiter
                // is added here: a, gives a and an empty item.
                if (p == n)
                    Add(std::string());
                skipBlanks();
            }
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

std::string TStrings::DelimitedText() const {
    return DelimitedTextWith(delimiter_, quoteChar_, strictDelimiter_);
}

void TStrings::SetDelimitedText(const std::string& text) {
    SetDelimitedTextWith(text, delimiter_, quoteChar_, strictDelimiter_);
}

std::string TStrings::CommaText() const {
    return DelimitedTextWith(',', '"', false);
}

void TStrings::SetCommaText(const std::string& text) {
    SetDelimitedTextWith(text, ',', '"', false);
}

void TStrings::Assign(const TPersistent* source) {
    const auto* strings = dynamic_cast<const TStrings*>(source);
    if (strings == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Assigning a list to itself must stop here, since Clear would empty the source before it is
    // copied.
    if (strings == this)
        return;
    BeginUpdate();
    try {
        Clear();
        // The separator and quoting settings are copied, but not the case setting. Items go in
        // through AddObject, so a sorted TStringList places them by its own order and duplicate
        // rule.
        nameValueSeparator_ = strings->nameValueSeparator_;
        delimiter_ = strings->delimiter_;
        quoteChar_ = strings->quoteChar_;
        strictDelimiter_ = strings->strictDelimiter_;
        AddStrings(*strings);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Compares the exact text in order, whatever the case setting, and ignores objects.
bool TStrings::Equals(const TStrings& strings) const {
    if (Count() != strings.Count())
        return false;
    for (int i = 0; i < Count(); ++i) {
        if (Strings(i) != strings.Strings(i))
            return false;
    }
    return true;
}

void TStrings::Exchange(int index1, int index2) {
    CheckIndex(index1, Count());
    CheckIndex(index2, Count());
    BeginUpdate();
    try {
        // The first string and object are saved because the Put and PutObject calls for index1
        // overwrite them.
        const std::string s1 = Strings(index1);
        TObject* o1 = Objects(index1);
        Put(index1, Strings(index2));
        PutObject(index1, Objects(index2));
        Put(index2, s1);
        PutObject(index2, o1);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// newIndex is the place after removal: moving 0 to 2 in a, b, c first leaves b, c and then inserts
// at 2, giving b, c, a.
void TStrings::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex)
        return;
    CheckIndex(curIndex, Count());
    CheckIndex(newIndex, Count());
    BeginUpdate();
    try {
        const std::string s = Strings(curIndex);
        TObject* object = Objects(curIndex);
        Delete(curIndex);
        InsertObject(newIndex, s, object);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Batches nest through a counter, and only the outermost pair reaches SetUpdateState. Each call
// needs its EndUpdate on every path, which is why callers in this class also end the batch before
// rethrowing.
void TStrings::BeginUpdate() {
    if (updateCount_++ == 0)
        SetUpdateState(true);
}

void TStrings::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored, so the counter cannot go below zero.
    if (updateCount_ == 0)
        return;
    if (--updateCount_ == 0)
        SetUpdateState(false);
}

void TStrings::SetUpdateState(bool /*updating*/) {}

// Searches and sorting share this comparison, so a sorted list has to be sorted again when
// caseSensitive_ changes.
int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
    if (caseSensitive_)
        return a.compare(b);
    return CompareText(a, b);
}

// ---- TStringList ------------------------------------------------------------------------------

TStringList::~TStringList() {
    if (ownsObjects_) {
        for (Item& item : items_)
            delete item.object;
    }
}

void TStringList::CheckNotSorted() const {
    if (sorted_)
        throw EStringListError("Operation not allowed on sorted list");
}

std::string TStringList::Strings(int index) const {
    CheckIndex(index, Count());
    return items_[static_cast<std::size_t>(index)].string;
}

// Refused on a sorted list, because new text in the same place could break the order that Find
// depends on.
void TStringList::Put(int index, const std::string& s) {
    CheckNotSorted();
    CheckIndex(index, Count());
    Changing();
    items_[static_cast<std::size_t>(index)].string = s;
    Changed();
}

TObject* TStringList::Objects(int index) const {
    CheckIndex(index, Count());
    return items_[static_cast<std::size_t>(index)].object;
}

// Allowed on a sorted list, since the order depends on the strings alone. The object being
// replaced is not deleted, even when the list owns its objects.
void TStringList::PutObject(int index, TObject* object) {
    CheckIndex(index, Count());
    Changing();
    items_[static_cast<std::size_t>(index)].object = object;
    Changed();
}

int TStringList::Add(const std::string& s) {
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const std::string& s, TObject* object) {
    int index = Count();
    // Find sets index even when it finds nothing, and that is where the string belongs. Duplicates
    // are looked for only in a sorted list; with dupIgnore the existing index is returned and the
    // given object is not stored. An accepted duplicate goes before its equals.
    if (sorted_ && Find(s, index)) {
        if (duplicates_ == TDuplicates::dupIgnore)
            return index;
        if (duplicates_ == TDuplicates::dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::Insert(int index, const std::string& s) {
    InsertObject(index, s, nullptr);
}

void TStringList::InsertObject(int index, const std::string& s, TObject* object) {
    CheckNotSorted();
    CheckIndex(index, Count() + 1);
    InsertItem(index, s, object);
}

// The common end of all insertions. It checks neither index nor order, so callers must have done
// so.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
    Changing();
    items_.insert(items_.begin() + index, Item{s, object});
    Changed();
}

void TStringList::Delete(int index) {
    CheckIndex(index, Count());
    Changing();
    TObject* object = items_[static_cast<std::size_t>(index)].object;
    // The item leaves the list before its owned object is deleted, so the object's destructor no
    // longer finds it there.
    items_.erase(items_.begin() + index);
    if (ownsObjects_)
        delete object;
    Changed();
}

void TStringList::Clear() {
    if (items_.empty())
        return;
    Changing();
    std::vector<Item> old;
    // The items are swapped out first, so the list is already empty while owned objects are being
    // deleted. Clearing an empty list raises no change events.
    old.swap(items_);
    if (ownsObjects_) {
        for (Item& item : old)
            delete item.object;
    }
    Changed();
}

int TStringList::IndexOf(const std::string& s) const {
    if (!sorted_)
        return TStrings::IndexOf(s);
    int index = 0;
    return Find(s, index) ? index : -1;
}

void TStringList::Exchange(int index1, int index2) {
    CheckNotSorted();
    CheckIndex(index1, Count());
    CheckIndex(index2, Count());
    Changing();
    // Swaps string and object together, which gives one change event and leaves ownership alone.
    std::swap(items_[static_cast<std::size_t>(index1)], items_[static_cast<std::size_t>(index2)]);
    Changed();
}

void TStringList::Move(int curIndex, int newIndex) {
    if (curIndex == newIndex)
        return;
    CheckNotSorted();
    CheckIndex(curIndex, Count());
    CheckIndex(newIndex, Count());
    Changing();
    // The item is moved out and erased directly instead of through Delete, which would destroy an
    // owned object.
    Item item = std::move(items_[static_cast<std::size_t>(curIndex)]);
    items_.erase(items_.begin() + curIndex);
    items_.insert(items_.begin() + newIndex, std::move(item));
    Changed();
}

// Binary search, valid only while the items are in CompareStrings order. index receives the first
// item not less than s: in a, c, e, looking for d gives false and 2.
bool TStringList::Find(const std::string& s, int& index) const {
    const auto it = std::lower_bound(items_.begin(), items_.end(), s,
                                     [this](const Item& item, const std::string& key) {
                                         return CompareStrings(item.string, key) < 0;
                                     });
    index = static_cast<int>(it - items_.begin());
    return it != items_.end() && CompareStrings(it->string, s) == 0;
}

void TStringList::Sort() {
    CustomSort([](TStringList& list, int a, int b) {
        return list.CompareStrings(list.items_[static_cast<std::size_t>(a)].string,
                                   list.items_[static_cast<std::size_t>(b)].string);
    });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
    // A sorted list is left alone, since another comparison could break its order.
    if (sorted_ || items_.size() < 2)
        return;
    // Sorts indexes, not items, so the callback sees the list unchanged throughout: c, a, b yields
    // the order 1, 2, 0. Items are moved only afterwards, and equal ones keep their relative
    // order.
    std::vector<int> order(items_.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return compare(*this, a, b) < 0; });
    Changing();
    std::vector<Item> sorted;
    sorted.reserve(items_.size());
    for (int i : order)
        sorted.push_back(std::move(items_[static_cast<std::size_t>(i)]));
    items_.swap(sorted);
    Changed();
}

// Sorting must come before the flag is set, because CustomSort does nothing on a sorted list.
// Clearing the flag leaves the items where they are.
void TStringList::SetSorted(bool value) {
    if (value == sorted_)
        return;
    if (value)
        Sort();
    sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == CaseSensitive())
        return;
    TStrings::SetCaseSensitive(value);
    if (sorted_) {
        // The flag is lowered so that CustomSort will run; without the new sort, Find would search
        // by one comparison in a list ordered by another.
        sorted_ = false;
        Sort();
        sorted_ = true;
    }
}

// A batch starts with no change recorded. When it ends, onChange_ runs once if anything changed,
// however many changes there were.
void TStringList::SetUpdateState(bool updating) {
    if (updating) {
        batchChanged_ = false;
        return;
    }
    if (batchChanged_) {
        batchChanged_ = false;
        if (onChange_)
            onChange_(this);
    }
}

// Must be called before the items are touched. In a batch only the first change calls onChanging_,
// and the flag it sets is what makes SetUpdateState report the change at the end.
void TStringList::Changing() {
    if (UpdateCount() > 0) {
        if (batchChanged_)
            return;
        batchChanged_ = true;
    }
    if (onChanging_)
        onChanging_(this);
}

// Stays silent during a batch, where SetUpdateState reports instead.
void TStringList::Changed() {
    if (UpdateCount() == 0 && onChange_)
        onChange_(this);
}

}  // namespace skfw
