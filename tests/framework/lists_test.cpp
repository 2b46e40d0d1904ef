/*
 * Drives TList, a list of untyped pointers, through its editing calls and its index checks. The
 * first test edits one list step by step, so each expected order depends on the calls before it.
 * Its items point into a local array whose values equal their indices, which lets Values turn
 * pointers back into readable numbers. The second test runs a table of bad calls against a list of
 * one item and compares each message.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/Exceptions.h"
#include "framework/Lists.h"

using skfw::TList;

namespace {

// The cast is unchecked, so each item must point to a live int; a null item would be dereferenced.
std::vector<int> Values(const TList& list) {
    std::vector<int> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(*static_cast<int*>(list.Items(i)));
    return out;
}

}  // namespace

TEST(TList, EditingOperationsKeepOrder) {
    int v[6] = {0, 1, 2, 3, 4, 5};
    TList list;
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(list.Add(&v[i]), i);
    list.Insert(0, &v[5]);             // 5 0 1 2 3
    list.Insert(list.Count(), &v[4]);  // 5 0 1 2 3 4
    EXPECT_EQ(Values(list), (std::vector<int>{5, 0, 1, 2, 3, 4}));
    list.Move(0, 5);      // 0 1 2 3 4 5
    list.Exchange(1, 4);  // 0 4 2 3 1 5
    EXPECT_EQ(Values(list), (std::vector<int>{0, 4, 2, 3, 1, 5}));
    // Remove searches by pointer and returns the index the item had, or -1 once it is gone;
    // Extract returns the pointer itself, or null.
    EXPECT_EQ(list.Remove(&v[2]), 2);
    EXPECT_EQ(list.Remove(&v[2]), -1);
    EXPECT_EQ(list.Extract(&v[3]), &v[3]);
    EXPECT_EQ(list.Extract(&v[3]), nullptr);
    list.Delete(0);
    EXPECT_EQ(Values(list), (std::vector<int>{4, 1, 5}));
    EXPECT_EQ(list.IndexOf(&v[5]), 2);
    EXPECT_EQ(list.First(), &v[4]);
    EXPECT_EQ(list.Last(), &v[5]);
    list.SetItems(1, &v[0]);
    EXPECT_EQ(Values(list), (std::vector<int>{4, 0, 5}));
    list.SetCapacity(100);
    EXPECT_GE(list.Capacity(), 100);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(TList, IndexErrorsNameTheIndex) {
    int x = 0;
    TList list;
    list.Add(&x);
    struct Case {
        const char* what;
        void (*op)(TList&);
        const char* message;
    };
    // With one item, 1 is already out of range for Items and Delete, but Insert also accepts the
    // index equal to Count, so its case needs 2.
    const Case cases[] = {
        {"Items(1)", [](TList& l) { l.Items(1); }, "List index out of bounds (1)"},
        {"Items(-1)", [](TList& l) { l.Items(-1); }, "List index out of bounds (-1)"},
        {"SetItems(3)", [](TList& l) { l.SetItems(3, nullptr); }, "List index out of bounds (3)"},
        {"Insert(2)", [](TList& l) { l.Insert(2, nullptr); }, "List index out of bounds (2)"},
        {"Delete(1)", [](TList& l) { l.Delete(1); }, "List index out of bounds (1)"},
        {"Exchange(0,5)", [](TList& l) { l.Exchange(0, 5); }, "List index out of bounds (5)"},
        {"Move(0,1)", [](TList& l) { l.Move(0, 1); }, "List index out of bounds (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.op(list);
            ADD_FAILURE() << "no exception";
        } catch (const skfw::EListError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // The refused calls must leave the list as it was.
    EXPECT_EQ(list.Count(), 1);
    TList empty;
    EXPECT_THROW(empty.First(), skfw::EListError);
    EXPECT_THROW(empty.Last(), skfw::EListError);
}
