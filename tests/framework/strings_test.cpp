/*
 * Checks TStringList as a sorted and unsorted list, as a table of names and values, and as a
 * holder of objects, along with its change events and its text forms. Searching, ordering and
 * parsing depend on settings of the list, and the tests switch these between calls, so the order
 * of the lines matters. Items turns a list into a vector for comparison. The text forms are
 * checked in both directions: what a list writes must give the same list when read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Exceptions.h"
#include "framework/Strings.h"
#include "support/CommTest.h"
#include "support/StringItems.h"

using skfw::TDuplicates;
using skfw::TStringList;
using sktest::Items;

// Takes a lambda and gives the text of the EStringListError it raises, so a message can be
// compared in one line.
constexpr auto StringListError = sktest::ErrorOf<skfw::EStringListError>;

namespace {

// Counts how many times its destructor ran.
class TCounted : public skfw::TObject {
  public:
    explicit TCounted(int* destroyed) : destroyed_(destroyed) {}
    ~TCounted() override { ++*destroyed_; }

  private:
    // Not owned; the counter must outlive the object, because the destructor writes to it.
    int* destroyed_;
};

}  // namespace

TEST(TStringList, SortedListKeepsCaseInsensitiveOrderAndAppliesDuplicates) {
    TStringList list;
    list.SetSorted(true);
    for (const char* s : {"pear", "Apple", "banana", "apple", "Cherry"})
        list.Add(s);
    // dupIgnore (the default): "apple" matched "Apple" and was dropped.
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Apple", "banana", "Cherry", "pear"}));
    // A dropped duplicate still returns an index, that of the equal string already there, so the
    // result alone does not tell whether anything was added.
    EXPECT_EQ(list.Add("BANANA"), 1);
    EXPECT_EQ(list.Count(), 4);
    EXPECT_EQ(list.IndexOf("CHERRY"), 2);
    EXPECT_EQ(list.IndexOf("date"), -1);
    int index = -1;
    // When nothing matches, Find returns false but still sets the index to where the string
    // belongs: "carrot" goes after "banana" at 1, so 2.
    EXPECT_FALSE(list.Find("carrot", index));
    EXPECT_EQ(index, 2);

    list.SetDuplicates(TDuplicates::dupError);
    EXPECT_EQ(StringListError([&] { list.Add("PEAR"); }), "String list does not allow duplicates");
    list.SetDuplicates(TDuplicates::dupAccept);
    EXPECT_EQ(list.Add("APPLE"), 0);  // before the equal one
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"APPLE", "Apple", "banana", "Cherry", "pear"}));

    // Insert, Put and Exchange let the caller choose a position, which could break the order, so a
    // sorted list refuses them.
    EXPECT_EQ(StringListError([&] { list.Insert(0, "x"); }),
              "Operation not allowed on sorted list");
    EXPECT_EQ(StringListError([&] { list.Put(0, "x"); }), "Operation not allowed on sorted list");
    EXPECT_EQ(StringListError([&] { list.Exchange(0, 1); }),
              "Operation not allowed on sorted list");

    // Changing the setting sorts the list again at once; lookups rely on the order matching the
    // comparison in use.
    list.SetCaseSensitive(true);  // upper case sorts before lower case now
    EXPECT_EQ(Items(list),
              (std::vector<std::string>{"APPLE", "Apple", "Cherry", "banana", "pear"}));
    EXPECT_EQ(list.IndexOf("cherry"), -1);
}

TEST(TStringList, UnsortedListSearchAndSort) {
    TStringList list;
    list.SetCommaText("b,A,c,a");
    EXPECT_EQ(list.IndexOf("a"), 1);  // case-insensitive, first match
    list.SetCaseSensitive(true);
    EXPECT_EQ(list.IndexOf("a"), 3);
    list.SetCaseSensitive(false);
    list.Sort();  // equal strings keep their order
    EXPECT_EQ(Items(list), (std::vector<std::string>{"A", "a", "b", "c"}));
    // Comparing j with i instead of i with j turns the order round. compare is case-sensitive and
    // lower case ranks above upper case, so "a" comes before "A".
    list.CustomSort(
        [](TStringList& l, int i, int j) { return l.Strings(j).compare(l.Strings(i)); });
    EXPECT_EQ(Items(list), (std::vector<std::string>{"c", "b", "a", "A"}));
    // From c b a A, the move gives b a A c and the exchange then gives a b A c.
    list.Move(0, 3);
    list.Exchange(0, 1);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a", "b", "A", "c"}));
    EXPECT_EQ(StringListError([&] { list.Strings(4); }), "List index out of bounds (4)");
    EXPECT_EQ(StringListError([&] { list.Delete(-1); }), "List index out of bounds (-1)");
    EXPECT_EQ(StringListError([&] { list.Insert(5, "x"); }), "List index out of bounds (5)");
}

TEST(TStringList, NameValueAccess) {
    TStringList list;
    // Only the first separator splits a line, so the value of "Hangup" is "ATH0=1" with its second
    // equals sign.
    list.SetText("Init=ATZ^M\nDial=ATDT\nnoseparator\nHangup=ATH0=1\n");
    EXPECT_EQ(list.Values("dial"), "ATDT");  // names compare case-insensitively
    EXPECT_EQ(list.Values("Hangup"), "ATH0=1");
    EXPECT_EQ(list.Values("missing"), "");
    EXPECT_EQ(list.IndexOfName("HANGUP"), 3);
    EXPECT_EQ(list.Names(0), "Init");
    // A line without a separator has neither name nor value; both come back empty.
    EXPECT_EQ(list.Names(2), "");
    EXPECT_EQ(list.ValueFromIndex(2), "");
    EXPECT_EQ(list.ValueFromIndex(3), "ATH0=1");

    // A known name is replaced in its place, and an unknown one is appended at the end.
    list.SetValues("Dial", "ATDP");
    list.SetValues("Answer", "ATA");
    list.SetValues("Init", "");  // an empty value deletes
    EXPECT_EQ(Items(list), (std::vector<std::string>{"Dial=ATDP", "noseparator", "Hangup=ATH0=1",
                                                     "Answer=ATA"}));
    list.SetNameValueSeparator(':');
    list.SetValues("Port", "COM1");
    EXPECT_EQ(list.Values("Port"), "COM1");
    EXPECT_EQ(list.Strings(4), "Port:COM1");

    TStringList sorted;
    sorted.SetSorted(true);
    sorted.SetCommaText("a=1,m=2");
    sorted.SetValues("a", "9");  // replaced where the order puts it
    // The name matches despite its case, so the empty value removes "a=9".
    sorted.SetValues("A", "");
    EXPECT_EQ(Items(sorted), (std::vector<std::string>{"m=2"}));
}

TEST(TStringList, OnChangeOncePerBatch) {
    TStringList list;
    int changing = 0;
    int changed = 0;
    list.SetOnChanging([&](skfw::TObject* sender) {
        EXPECT_EQ(sender, &list);
        ++changing;
    });
    list.SetOnChange([&](skfw::TObject*) { ++changed; });

    list.Add("a");
    list.Add("b");
    EXPECT_EQ(changing, 2);
    EXPECT_EQ(changed, 2);

    // Batches nest, and the edits inside count as one change. OnChanging fires at the first edit
    // and not at BeginUpdate, as the batch without edits further down shows; OnChange waits for
    // the outermost EndUpdate.
    list.BeginUpdate();
    list.BeginUpdate();
    list.Add("c");
    list.Delete(0);
    list.Put(0, "B");
    list.EndUpdate();
    EXPECT_EQ(changing, 3);
    EXPECT_EQ(changed, 2);  // not yet: the batch is still open
    list.EndUpdate();
    EXPECT_EQ(changing, 3);
    EXPECT_EQ(changed, 3);

    list.BeginUpdate();  // nothing changes: no event
    // The edits turned a, b, c into B, c, which puts "c" at 1.
    EXPECT_EQ(list.IndexOf("c"), 1);
    list.EndUpdate();
    list.EndUpdate();  // unbalanced: ignored
    EXPECT_EQ(changed, 3);

    list.SetText("x\ny\nz");  // one batch of Clear and three Adds
    EXPECT_EQ(changing, 4);
    EXPECT_EQ(changed, 4);
}

TEST(TStringList, TextRoundTrips) {
    // CR, LF and CR LF each end one line, so "a\rb\r\n\rc" gives a, b, an empty line and c. Text()
    // writes LF after every line, so an input without a final break gains one.
    struct Case {
        std::string text;
        std::vector<std::string> lines;
        std::string joined;
    };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}, "a\nb\n"},
        {"a\r\nb", {"a", "b"}, "a\nb\n"},
        {"a\rb\r\n\rc", {"a", "b", "", "c"}, "a\nb\n\nc\n"},
        {"\n", {""}, "\n"},
        {"", {}, ""},
        {"one line", {"one line"}, "one line\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStringList list;
        list.SetText(c.text);
        EXPECT_EQ(Items(list), c.lines);
        EXPECT_EQ(list.Text(), c.joined);
        TStringList again;
        again.SetText(list.Text());
        EXPECT_TRUE(again.Equals(list));
    }
}

TEST(TStringList, CommaTextQuotingRoundTrips) {
    struct Case {
        std::vector<std::string> items;
        std::string comma;
    };
    // Items with a blank, a comma, a quote or a tab are quoted, and inner quotes are doubled. A
    // single empty string is written as a pair of quotes, because an empty text already stands for
    // a list without items.
    const Case cases[] = {
        {{"a", "b c", "d,e", "say \"hi\"", ""}, "a,\"b c\",\"d,e\",\"say \"\"hi\"\"\","},
        {{""}, "\"\""},
        {{"tab\there"}, "\"tab\there\""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comma);
        TStringList list;
        for (const auto& s : c.items)
            list.Add(s);
        EXPECT_EQ(list.CommaText(), c.comma);
        TStringList back;
        back.SetCommaText(list.CommaText());
        EXPECT_EQ(Items(back), c.items);
    }
    // Unquoted blanks separate items too; they are skipped around delimiters.
    TStringList list;
    // The comma at the end opens one more item, which is empty.
    list.SetCommaText(" x y , \"q r\" ,z,");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"x", "y", "q r", "z", ""}));
}

TEST(TStringList, DelimitedTextWithOwnSettings) {
    TStringList list;
    list.SetDelimiter(';');
    list.SetQuoteChar('\'');
    // With the strict setting only the delimiter separates items, so the blank in "a b" neither
    // splits it nor calls for quotes.
    list.SetStrictDelimiter(true);
    list.SetDelimitedText("a b;'c;d';'it''s'");
    EXPECT_EQ(Items(list), (std::vector<std::string>{"a b", "c;d", "it's"}));
    EXPECT_EQ(list.DelimitedText(), "a b;'c;d';'it''s'");
    // CommaText ignores the list's own delimiter, quote character and strict setting: "a b" is
    // quoted, while "c;d" and "it's" need no quotes.
    EXPECT_EQ(list.CommaText(), "\"a b\",c;d,it's");
}

TEST(TStringList, AssignCopiesStringsAndObjectsAndRejectsOtherClasses) {
    skfw::TObject marker;
    TStringList source;
    source.AddObject("one", &marker);
    source.Add("two");
    source.SetNameValueSeparator(':');
    TStringList dest;
    dest.Add("old");
    // Replaces the old contents and takes over the object pointers and the name separator as well.
    dest.Assign(&source);
    EXPECT_TRUE(dest.Equals(source));
    EXPECT_EQ(dest.Objects(0), &marker);
    EXPECT_EQ(dest.NameValueSeparator(), ':');
    // Source and destination are the same list here; the copy must stop after the two original
    // items and not follow the growing end.
    dest.AddStrings(dest);
    EXPECT_EQ(Items(dest), (std::vector<std::string>{"one", "two", "one", "two"}));

    class TOther : public skfw::TPersistent {};
    TOther other;
    try {
        dest.Assign(&other);
        FAIL() << "no exception";
    } catch (const skfw::EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TOther to a TStringList.");
    }
}

TEST(TStringList, OwnedObjectsAreDestroyedWithTheirStrings) {
    int destroyed = 0;
    {
        // Passing true makes the list the owner, so it deletes the objects allocated below.
        TStringList list(true);
        for (const char* s : {"a", "b", "c", "d"})
            list.AddObject(s, new TCounted(&destroyed));
        list.Move(0, 3);  // moving keeps the object alive
        EXPECT_EQ(destroyed, 0);
        // After the move the list is b, c, d, a: this destroys one object and Clear the other
        // three, 4 in all.
        list.Delete(0);
        EXPECT_EQ(destroyed, 1);
        list.Clear();
        EXPECT_EQ(destroyed, 4);
        // Left in the list so that the list's own destructor has to delete the fifth object.
        list.AddObject("e", new TCounted(&destroyed));
    }
    EXPECT_EQ(destroyed, 5);
    // Lives on the stack, so a list that owned it would delete memory that was never allocated
    // with new. The default constructor does not own its objects.
    TCounted kept(&destroyed);
    {
        TStringList notOwning;
        notOwning.AddObject("k", &kept);
    }
    EXPECT_EQ(destroyed, 5);
}
