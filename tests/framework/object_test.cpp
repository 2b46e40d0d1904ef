/*
 * Checks how TPersistent objects copy from one another and how class names are reported. Assign
 * runs on the destination first; a destination that does not know the source passes it to the base
 * class, which lets the source try through AssignTo. When neither side can do the copy,
 * EConvertError names both classes.
 */
#include <gtest/gtest.h>

#include "framework/Exceptions.h"
#include "framework/Object.h"

namespace {

class TFoo : public skfw::TPersistent {};

class TBar : public skfw::TPersistent {
  public:
    int value = 0;
    void Assign(const skfw::TPersistent* source) override {
        if (const auto* bar = dynamic_cast<const TBar*>(source)) {
            value = bar->value;
            return;
        }
        // A null source also ends here, because dynamic_cast of null gives null; the base class
        // then calls it "nil" in the message.
        skfw::TPersistent::Assign(source);
    }
};

// Knows how to put itself into a TBar, which does not know TSource.
class TSource : public skfw::TPersistent {
  protected:
    void AssignTo(skfw::TPersistent* dest) const override {
        if (auto* bar = dynamic_cast<TBar*>(dest)) {
            bar->value = 42;
            return;
        }
        skfw::TPersistent::AssignTo(dest);
    }
};

// Gives a fixed text when nothing is raised, so a missing exception shows up as a plain mismatch.
std::string AssignMessage(skfw::TPersistent& dest, const skfw::TPersistent* source) {
    try {
        dest.Assign(source);
    } catch (const skfw::EConvertError& e) {
        return e.Message();
    }
    return "(no error)";
}

}  // namespace

TEST(TObjectClassName, IsTheUnqualifiedDynamicType) {
    TBar bar;
    const skfw::TObject& object = bar;
    // TBar lives in an unnamed namespace, and that qualifier must not appear in the name.
    EXPECT_EQ(object.ClassName(), "TBar");
    EXPECT_EQ(skfw::ClassNameOf(typeid(skfw::TPersistent)), "TPersistent");
}

TEST(TPersistentAssign, ErrorTextsNameBothClasses) {
    TFoo foo;
    TBar bar;
    EXPECT_EQ(AssignMessage(bar, &foo), "Cannot assign a TFoo to a TBar.");
    EXPECT_EQ(AssignMessage(foo, &bar), "Cannot assign a TBar to a TFoo.");
    EXPECT_EQ(AssignMessage(bar, nullptr), "Cannot assign a nil to a TBar.");
}

TEST(TPersistentAssign, SourceThatKnowsTheDestinationAssignsItself) {
    TBar bar;
    TSource source;
    bar.Assign(&source);
    EXPECT_EQ(bar.value, 42);
    TBar other;
    other.value = 7;
    bar.Assign(&other);
    EXPECT_EQ(bar.value, 7);
    TFoo foo;
    // A TFoo is not a TBar, so the cast in TSource::AssignTo fails and the base version raises the
    // error.
    EXPECT_EQ(AssignMessage(foo, &source), "Cannot assign a TSource to a TFoo.");
}
