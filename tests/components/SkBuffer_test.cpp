// The receive buffer: wrap-around, the all-or-nothing write, the events, and delivery from a comm
// component on either thread.
#include "components/SkBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/Application.h"
#include "framework/Exceptions.h"
#include "support/CommPair.h"
#include "support/CommTest.h"

namespace skcomm {
namespace {

// A buffer that counts its events.
struct CountedBuffer {
    // Both handlers capture this and compare the sender with the member's own address, so an
    // instance has to stay where it was built: a copy or a move would leave them pointing at the
    // old object.
    CountedBuffer() {
        buffer.SetOnChange([this](skfw::TObject* sender) {
            EXPECT_EQ(sender, &buffer);
            ++changes;
        });
        buffer.SetOnOverflow([this](skfw::TObject* sender) {
            EXPECT_EQ(sender, &buffer);
            ++overflows;
        });
    }
    int changes = 0;
    int overflows = 0;
    // Declared last so that it is destroyed first: the end of a buffer that still has a handler
    // raises a change, and that handler adds to the counter above.
    TSkBuffer buffer{nullptr};
};

enum class Op { Write, Read, Peek, Remove, SetSize, Clear };

// One operation and what it must give: the result, the bytes read or peeked, the fill level
// afterwards and the events it raised.
struct Step {
    // Selects which of the other fields mean something: Clear reads neither data nor count, and a
    // SetSize step leaves data empty.
    Op op;
    std::string data;  // Write: the bytes; Read, Peek: the bytes expected
    int count;         // Read, Peek, Remove: the count; SetSize: the size
    // SetSize and Clear have no result to compare, so their steps carry true, the value the loop
    // starts from.
    bool ok;
    int used;
    bool full;
    // This and the overflow count are the events of the one step, not running totals.
    int changes;
    int overflows;
};

struct Scenario {
    const char* name;
    int size;
    std::vector<Step> steps;
};

// The count comes from the text, so W("x", false, 10, true, 0, 1) is a one-byte write that is
// refused, leaves ten bytes stored and raises one overflow.
Step W(const std::string& data, bool ok, int used, bool full, int changes, int overflows) {
    return {Op::Write, data, static_cast<int>(data.size()), ok, used, full, changes, overflows};
}
// Full is fixed at false: a read that succeeds frees at least one byte, and the reads refused in
// the table are made on buffers that are not full. A refused read of a full buffer would need its
// Step written out.
Step R(int count, const std::string& expect, bool ok, int used, int changes) {
    return {Op::Read, expect, count, ok, used, false, changes, 0};
}
// Expects no events at all, since a peek leaves the fill level alone whether or not it succeeds.
Step P(int count, const std::string& expect, bool ok, int used, bool full) {
    return {Op::Peek, expect, count, ok, used, full, 0, 0};
}
// Zero changes are expected even when bytes go: Rm(2, true, 3, false) takes five stored bytes down
// to three in silence, where a Read of two would report a change.
Step Rm(int count, bool ok, int used, bool full) {
    return {Op::Remove, "", count, ok, used, full, 0, 0};
}
// A change is expected when the size differs from the current one. Negative sizes are taken as
// given: after Sz(-3, 0, 1) the loop expects Size() to be -3 and BufFree() to be -3 as well.
Step Sz(int size, int used, int changes) {
    return {Op::SetSize, "", size, true, used, false, changes, 0};
}

// Steps of a scenario build on each other. In the third one, six bytes go in, four come out and
// five more go in; that is eleven bytes through a buffer of eight which was not emptied in
// between, so "efghijk" has to come back from both sides of the end of the storage.
TEST(TSkBuffer, RingRulesTable) {
    const std::vector<Scenario> scenarios = {
        {"exactly full, then one byte more is refused",
         10,
         {W("0123456789", true, 10, true, 1, 0), W("x", false, 10, true, 0, 1),
          R(10, "0123456789", true, 0, 1)}},
        {"a block larger than the free space is dropped whole",
         10,
         {W("abcdef", true, 6, false, 1, 0), W("ghijk", false, 6, false, 0, 1),
          R(6, "abcdef", true, 0, 1)}},
        {"data stored across the end of the storage reads back in order",
         8,
         {W("abcdef", true, 6, false, 1, 0), R(4, "abcd", true, 2, 1),
          W("ghijk", true, 7, false, 1, 0), P(7, "efghijk", true, 7, false),
          R(7, "efghijk", true, 0, 1)}},
        {"a wrapped write that fills the buffer exactly",
         4,
         {W("abcd", true, 4, true, 1, 0), R(2, "ab", true, 2, 1), W("ef", true, 4, true, 1, 0),
          P(3, "cde", true, 4, true), R(4, "cdef", true, 0, 1), W("ghij", true, 4, true, 1, 0)}},
        {"a read of more than is stored changes nothing",
         8,
         {W("abc", true, 3, false, 1, 0), R(4, "", false, 3, 0), P(4, "", false, 3, false),
          R(3, "abc", true, 0, 1)}},
        {"Remove consumes without an event; one more than stored is refused",
         8,
         {W("abcde", true, 5, false, 1, 0), Rm(6, false, 5, false), Rm(2, true, 3, false),
          Rm(3, true, 0, false), Rm(1, false, 0, false), W("fg", true, 2, false, 1, 0),
          P(2, "fg", true, 2, false)}},
        {"Remove of a full buffer clears Full; Remove of 0 keeps it",
         3,
         {W("abc", true, 3, true, 1, 0), Rm(0, true, 3, true), Rm(1, true, 2, false),
          W("d", true, 3, true, 1, 0), R(3, "bcd", true, 0, 1)}},
        {"a negative Remove is refused and keeps the indices",
         4,
         {W("abc", true, 3, false, 1, 0), Rm(-1, false, 3, false), Rm(-5, false, 3, false),
          R(3, "abc", true, 0, 1), W("defg", true, 4, true, 1, 0), R(4, "defg", true, 0, 1)}},
        {"counts of 0 are refused; an empty write overflows",
         8,
         {W("", false, 0, false, 0, 1), P(0, "", false, 0, false), R(0, "", false, 0, 0),
          W("a", true, 1, false, 1, 0), P(-1, "", false, 1, false)}},
        {"the same size keeps the contents, another one empties the buffer",
         8,
         {W("abc", true, 3, false, 1, 0), Sz(8, 3, 0), Sz(12, 0, 1),
          W("0123456789ab", true, 12, true, 1, 0), Sz(2, 0, 1), W("xyz", false, 0, false, 0, 1),
          W("xy", true, 2, true, 1, 0)}},
        {"size 0 refuses every write",
         0,
         {W("a", false, 0, false, 0, 1), Rm(0, true, 0, false), R(1, "", false, 0, 0), Sz(-3, 0, 1),
          W("a", false, 0, false, 0, 1), Rm(0, true, 0, false)}},
        {"Clear empties and reports",
         6,
         {W("abcd", true, 4, false, 1, 0),
          R(3, "abc", true, 1, 1),
          {Op::Clear, "", 0, true, 0, false, 1, 0},
          W("uvwxyz", true, 6, true, 1, 0),
          R(6, "uvwxyz", true, 0, 1)}},
    };
    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        CountedBuffer b;
        // Going from the default size to the scenario's may raise a change of its own; the counts
        // taken before each step keep it out of the comparison.
        b.buffer.SetSize(sc.size);
        ASSERT_EQ(b.buffer.BufUsed(), 0);
        for (std::size_t i = 0; i < sc.steps.size(); ++i) {
            const Step& st = sc.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const int changesBefore = b.changes;
            const int overflowsBefore = b.overflows;
            // The '?' filling shows later whether a refused call touched the destination. A
            // negative count gets an empty string, because cast to size_t it would ask for an
            // enormous one.
            std::string out(st.count > 0 ? static_cast<std::size_t>(st.count) : 0, '?');
            bool ok = true;
            switch (st.op) {
                case Op::Write:
                    ok = b.buffer.Write(st.data.data(), st.count);
                    break;
                case Op::Read:
                    ok = b.buffer.Read(out.data(), st.count);
                    break;
                case Op::Peek:
                    ok = b.buffer.Peek(out.data(), st.count);
                    break;
                case Op::Remove:
                    ok = b.buffer.Remove(st.count);
                    break;
                case Op::SetSize:
                    b.buffer.SetSize(st.count);
                    EXPECT_EQ(b.buffer.Size(), st.count);
                    break;
                case Op::Clear:
                    b.buffer.Clear();
                    break;
            }
            EXPECT_EQ(ok, st.ok);
            // The destination is exactly count bytes long, so this comparison also catches a table
            // entry whose text and count disagree.
            if ((st.op == Op::Read || st.op == Op::Peek) && st.ok) {
                EXPECT_EQ(out, st.data);
            }
            if ((st.op == Op::Read || st.op == Op::Peek) && !st.ok) {
                EXPECT_EQ(out, std::string(out.size(), '?')) << "nothing is copied";
            }
            EXPECT_EQ(b.buffer.BufUsed(), st.used);
            EXPECT_EQ(b.buffer.BufFree(), b.buffer.Size() - st.used);
            // Full is more than used == size: with size 0, nothing stored out of nothing is still
            // expected to be not full.
            EXPECT_EQ(b.buffer.Full(), st.full);
            EXPECT_EQ(b.changes - changesBefore, st.changes);
            EXPECT_EQ(b.overflows - overflowsBefore, st.overflows);
        }
    }
}

// Two of the three bytes "abc" are read before "def" is written, so index 0 must mean 'c', the
// next unread byte, and not the start of the storage.
TEST(TSkBuffer, PeekAtCountsFromTheNextUnreadByteAndRaisesOutside) {
    TSkBuffer buffer(nullptr);
    buffer.SetSize(4);
    ASSERT_TRUE(buffer.Write("abc", 3));
    char two[2];
    ASSERT_TRUE(buffer.Read(two, 2));
    ASSERT_TRUE(buffer.Write("def", 3));  // "c" then "def", wrapped
    const std::string expected = "cdef";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buffer.PeekAt(i), expected[static_cast<std::size_t>(i)]) << i;
    // 4 is the first index past the four unread bytes; -1 and 100 lie well outside on either side.
    for (const int index : {4, -1, 100}) {
        EXPECT_EQ(sktest::ErrorOf<skfw::Exception>([&] { (void)buffer.PeekAt(index); }),
                  "Peek out of buffer bounds")
            << index;
    }
    // Neither the peeks that worked nor those that raised have consumed anything.
    EXPECT_EQ(buffer.BufUsed(), 4);
    EXPECT_EQ(buffer.PeekAt(0), 'c');
}

TEST(TSkBuffer, ConstructionAndDestruction) {
    // Lives outside the block because the handler still runs while the buffer is being destroyed.
    int changes = 0;
    {
        TSkBuffer buffer(nullptr);
        EXPECT_EQ(buffer.Size(), 2048);
        EXPECT_EQ(buffer.BufUsed(), 0);
        EXPECT_EQ(buffer.BufFree(), 2048);
        EXPECT_FALSE(buffer.Full());
        EXPECT_TRUE(buffer.GetActive());
        // Assigned after the checks, and nothing is written afterwards, so the single change
        // counted below can come from nowhere but the destructor.
        buffer.SetOnChange([&](skfw::TObject*) { ++changes; });
    }
    // Releasing the storage empties the buffer, which a handler still assigned is told of.
    EXPECT_EQ(changes, 1);
}

// Received blocks through a real comm component: each block is written whole, a block that does
// not fit is dropped with one overflow.
TEST_F(CommPairTest, BufferStoresReceivedBlocks) {
    // A local of the test body, so it is gone before the fixture's comm component that it is
    // attached to.
    CountedBuffer b;
    b.buffer.SetSize(8);
    // Discards the change raised by going from 2048 bytes to 8; from here on the count must equal
    // the number of blocks stored.
    b.changes = 0;
    b.buffer.SetComm(&comm);
    std::vector<std::string> blocks;
    // Keeps a copy of the blocks as the comm component cuts them, from which the expected contents
    // are worked out below.
    comm.SetOnRxBuf([&](skfw::TObject*, PSkData data, std::int32_t count) {
        blocks.emplace_back(data, static_cast<std::size_t>(count));
    });
    peer.Open();
    comm.Open();
    ASSERT_TRUE(peer.WriteText("hello"));
    ASSERT_TRUE(sktest::PumpUntil([&] { return b.buffer.BufUsed() == 5; }));
    // Three more bytes would fit; four do not.
    ASSERT_TRUE(peer.WriteText("wxyz"));
    std::size_t received = 0;
    // Waits for all nine bytes to be delivered, stored or not; the fill level could not show this,
    // as dropped bytes leave no trace in it.
    ASSERT_TRUE(sktest::PumpUntil([&] {
        received = 0;
        for (const std::string& block : blocks)
            received += block.size();
        return received == 9;
    }));
    // However the bytes were cut into blocks, each block is kept whole or dropped whole.
    std::string expected;
    int accepted = 0;
    int refused = 0;
    for (const std::string& block : blocks) {
        // Repeats the buffer's rule. If "wxyz" comes whole, 5 + 4 is over 8 and it is refused; if
        // it comes as "wx" and "yz", the first makes 7 and is kept, and the second is refused.
        if (expected.size() + block.size() <= 8) {
            expected += block;
            ++accepted;
        } else {
            ++refused;
        }
    }
    // Nine bytes cannot fit into eight places, however they were cut.
    EXPECT_GE(refused, 1);
    // Has to be checked before the Read below, which would add a change of its own.
    EXPECT_EQ(b.changes, accepted);
    EXPECT_EQ(b.overflows, refused);
    std::string all(static_cast<std::size_t>(b.buffer.BufUsed()), '\0');
    ASSERT_TRUE(b.buffer.Read(all.data(), b.buffer.BufUsed()));
    EXPECT_EQ(all, expected);
    // Dropped blocks have left the comm component too; they are not held back there for a later
    // try.
    EXPECT_EQ(comm.ReadBufUsed(), 0);
    // Closed while the block list that the receive handler refers to still exists.
    comm.Close();
}

// With SyncThreads false the comm component delivers on its event thread; the buffer stores the
// block on the main thread when that runs its pending work.
TEST_F(CommPairTest, BufferWritesOnTheMainThreadWhenDeliveredOffIt) {
    std::vector<std::thread::id> changedOn;  // outlives the buffer, whose end is a change too
    TSkBuffer buffer(nullptr);
    buffer.SetOnChange([&](skfw::TObject*) { changedOn.push_back(std::this_thread::get_id()); });
    buffer.SetComm(&comm);
    // Both flags are set on the comm component's event thread and read here on the main thread,
    // hence atomic.
    std::atomic<bool> dispatched{false};
    std::atomic<bool> deliveredOffMain{false};
    comm.SetOnRxBuf([&](skfw::TObject*, PSkData, std::int32_t) {
        // Stored before the other flag, so once the main thread sees dispatched as true this
        // answer is already valid.
        deliveredOffMain = !skfw::Application().IsMainThread();
        dispatched = true;
    });
    comm.SetSyncThreads(false);
    peer.Open();
    comm.Open();
    ASSERT_TRUE(peer.WriteText("abc"));
    // The level of 0 expected below depends on this wait leaving the main thread's pending work
    // alone; pumping here would let the block be stored too early.
    ASSERT_TRUE(sktest::WaitUntil([&] { return dispatched.load(); }));
    EXPECT_TRUE(deliveredOffMain);
    EXPECT_EQ(buffer.BufUsed(), 0) << "stored only when the main thread runs its work";
    EXPECT_TRUE(
        skfw::Application().ProcessMessagesUntil([&] { return buffer.BufUsed() == 3; }, 5000));
    comm.Close();
    ASSERT_EQ(changedOn.size(), 1u);
    EXPECT_EQ(changedOn[0], std::this_thread::get_id());
    char got[3];
    ASSERT_TRUE(buffer.Read(got, 3));
    EXPECT_EQ(std::string(got, 3), "abc");
}

}  // namespace
}  // namespace skcomm
