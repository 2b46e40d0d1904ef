/*
 * Pins down how the settings objects store values and report changes to their owner. A setter or
 * Assign changes the object and then calls the handler given to SetOnChange, while BeginUpdate and
 * EndUpdate hold reports back so that several changes arrive as one. The classes differ in detail:
 * some setters skip equal values, some report regardless, and the buffer timeouts stay silent. A
 * handler may also refuse a buffer change by throwing, which leaves the earlier values in place.
 */
#include "core/SkPrst.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/SkComm.h"
#include "framework/Exceptions.h"

namespace skcomm {
namespace {

// Counts the change reports of a settings object.
template <class T>
struct Counted {
    // The handler captures this, so an instance has to stay at the address where it was
    // constructed; a copied or moved one would still count into the original.
    Counted() {
        object.SetOnChange([this](skfw::TObject* sender) {
            EXPECT_EQ(sender, &object);
            ++changes;
        });
    }
    T object;
    int changes = 0;
};

TEST(SkPrstTest, PersistentBatchesChanges) {
    Counted<TSkFlowControl> fc;
    fc.object.SetOutCtsFlow(true);
    EXPECT_EQ(fc.changes, 1);
    fc.object.SetOutCtsFlow(true);
    EXPECT_EQ(fc.changes, 1) << "an equal value reports nothing";

    // Two nested batches hold two setter calls. The count stays at 1 through the inner EndUpdate
    // and reaches 2, not 3, at the outer one.
    fc.object.BeginUpdate();
    fc.object.BeginUpdate();
    fc.object.SetXonXoffIn(true);
    fc.object.SetControlRts(rtsToggle);
    fc.object.EndUpdate();
    EXPECT_EQ(fc.changes, 1) << "inner EndUpdate still inside the batch";
    // Only the report is held back by a batch; the new value can be read at once.
    EXPECT_TRUE(fc.object.XonXoffIn());
    fc.object.EndUpdate();
    EXPECT_EQ(fc.changes, 2);

    // Without a batch EndUpdate reports once and leaves the count at 0.
    fc.object.EndUpdate();
    EXPECT_EQ(fc.changes, 3);
    fc.object.SetOutCtsFlow(false);
    EXPECT_EQ(fc.changes, 4) << "the count must not have gone below 0";
}

TEST(SkPrstTest, DefaultsOfTheSettingsObjects) {
    TSkFlowControl fc;
    EXPECT_FALSE(fc.OutCtsFlow() || fc.OutDsrFlow() || fc.XonXoffOut() || fc.XonXoffIn() ||
                 fc.DsrSensitivity() || fc.TxContinueOnXoff());
    EXPECT_EQ(fc.ControlDtr(), dtrDisabled);
    EXPECT_EQ(fc.ControlRts(), rtsDisabled);

    TSkEventChars ec;
    EXPECT_EQ(ec.XonChar(), 17);
    EXPECT_EQ(ec.XoffChar(), 19);
    EXPECT_EQ(ec.ErrorChar(), 0);
    EXPECT_EQ(ec.EventChar(), 0);
    EXPECT_EQ(ec.EofChar(), 0);

    TSkBuffers b;
    EXPECT_EQ(b.ReadSize(), 4096);
    EXPECT_EQ(b.WriteSize(), 2048);
    EXPECT_EQ(b.ReadTimeout(), 1000);
    EXPECT_EQ(b.WriteTimeout(), 1000);
    EXPECT_EQ(b.XonLimit(), 1024);
    EXPECT_EQ(b.XoffLimit(), 1024);
}

TEST(SkPrstTest, AssignCopiesWithOneReport) {
    TSkFlowControl fcSrc;
    fcSrc.SetOutDsrFlow(true);
    fcSrc.SetControlDtr(dtrHandshake);
    fcSrc.SetControlRts(rtsEnabled);
    fcSrc.SetTxContinueOnXoff(true);
    Counted<TSkFlowControl> fc;
    fc.object.Assign(&fcSrc);
    // Four properties differ from the defaults, yet the whole copy counts as a single change.
    EXPECT_EQ(fc.changes, 1);
    EXPECT_TRUE(fc.object.OutDsrFlow());
    EXPECT_EQ(fc.object.ControlDtr(), dtrHandshake);
    EXPECT_EQ(fc.object.ControlRts(), rtsEnabled);
    EXPECT_TRUE(fc.object.TxContinueOnXoff());
    EXPECT_FALSE(fc.object.OutCtsFlow());

    TSkEventChars ecSrc;
    ecSrc.SetEofChar(26);
    ecSrc.SetEventChar('\n');
    Counted<TSkEventChars> ec;
    ec.object.Assign(&ecSrc);
    EXPECT_EQ(ec.changes, 1);
    EXPECT_EQ(ec.object.EofChar(), 26);
    EXPECT_EQ(ec.object.EventChar(), '\n');

    TSkBuffers bSrc;
    bSrc.SetReadSize(100);
    bSrc.SetReadTimeout(7);
    bSrc.SetXoffLimit(9);
    Counted<TSkBuffers> b;
    b.object.Assign(&bSrc);
    EXPECT_EQ(b.changes, 1);
    EXPECT_EQ(b.object.ReadSize(), 100);
    EXPECT_EQ(b.object.ReadTimeout(), 7);
    EXPECT_EQ(b.object.XoffLimit(), 9);
    EXPECT_EQ(b.object.WriteSize(), 2048);
}

TEST(SkPrstTest, AssignFromAnotherClassIsAConversionError) {
    TSkFlowControl fc;
    TSkEventChars ec;
    TSkBuffers b;
    // Each settings class accepts only its own kind as a source, and a null source fails with the
    // same exception as a foreign one.
    EXPECT_THROW(fc.Assign(&ec), skfw::EConvertError);
    EXPECT_THROW(ec.Assign(&b), skfw::EConvertError);
    EXPECT_THROW(b.Assign(&fc), skfw::EConvertError);
    EXPECT_THROW(b.Assign(nullptr), skfw::EConvertError);
}

TEST(SkPrstTest, EventCharsReportEvenUnchangedValues) {
    Counted<TSkEventChars> ec;
    // 17 is already the default, so neither call alters anything, and both still count. Flow
    // control setters, by contrast, drop equal values.
    ec.object.SetXonChar(17);
    ec.object.SetXonChar(17);
    EXPECT_EQ(ec.changes, 2);
    ec.object.SetChar(TSkEventChars::ciError, '?');
    EXPECT_EQ(ec.object.ErrorChar(), '?');
}

TEST(SkPrstTest, BuffersTimeoutsAreNotReported) {
    Counted<TSkBuffers> b;
    b.object.SetReadTimeout(5);
    b.object.SetWriteTimeout(6);
    EXPECT_EQ(b.changes, 0);
    b.object.SetWriteSize(10);
    b.object.SetWriteSize(10);
    // The first call moves the size from 2048 to 10 and reports; the second finds 10 already there
    // and does not.
    EXPECT_EQ(b.changes, 1);
}

TEST(SkPrstTest, RefusedBuffersChangeKeepsTheOldValues) {
    TSkBuffers b;
    // Throwing from the change handler is how an owner turns a new value down. The exception
    // passes through the setter to its caller, and the property reads as it did before.
    b.SetOnChange([](skfw::TObject*) { throw ESkCommError("refused"); });
    EXPECT_THROW(b.SetReadSize(1), ESkCommError);
    EXPECT_THROW(b.SetXonLimit(2), ESkCommError);
    EXPECT_EQ(b.ReadSize(), 4096);
    EXPECT_EQ(b.XonLimit(), 1024);

    TSkBuffers src;
    src.SetReadSize(11);
    src.SetReadTimeout(12);
    EXPECT_THROW(b.Assign(&src), ESkCommError);
    EXPECT_EQ(b.ReadSize(), 4096);
    // A timeout does not trigger a report by itself, but a refused Assign has to undo it together
    // with the sizes, so 12 must not remain here.
    EXPECT_EQ(b.ReadTimeout(), 1000);
}

TEST(SkPrstTest, SettingsStoreAssignIgnoresOtherSources) {
    TSettingsStore src;
    src.SetKey("app.ini");
    src.SetSection("Comm1");
    src.SetLocation(slRegistry);
    src.SetRegRoot(rrLOCALMACHINE);
    TSettingsStore store;
    // The defaults differ from what the source holds, so the checks after Assign can pass only if
    // the values were really copied.
    EXPECT_EQ(store.Location(), slINIFile);
    EXPECT_EQ(store.RegRoot(), rrCURRENTUSER);
    store.Assign(&src);
    EXPECT_EQ(store.Key(), "app.ini");
    EXPECT_EQ(store.Section(), "Comm1");
    EXPECT_EQ(store.Location(), slRegistry);
    EXPECT_EQ(store.RegRoot(), rrLOCALMACHINE);

    TSkBuffers other;
    // Unlike the other settings objects, the store does not throw for a foreign or null source; it
    // keeps what it has.
    EXPECT_NO_THROW(store.Assign(&other));
    EXPECT_NO_THROW(store.Assign(nullptr));
    EXPECT_EQ(store.Key(), "app.ini");
}

}  // namespace
}  // namespace skcomm
