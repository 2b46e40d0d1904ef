// The design-time registration: which components, in which order, on which page, and that the
// factory of each makes one of its class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controls/SkReg.h"
#include "framework/ComponentRegistry.h"

namespace {

TEST(SkRegTest, RegistersThePaletteInOrder) {
    skcomm::Register();
    skcomm::Register();  // again: nothing changes
    std::vector<std::string> names;
    // The list keeps the order of registration, and the comparison below depends on it; a second
    // Register must not add or move an entry.
    for (const skfw::TComponentClass& c : skfw::RegisteredComponents(skcomm::sPalettePage))
        names.push_back(c.ClassName);
    EXPECT_EQ(names, (std::vector<std::string>{"TSkComm", "TSkWaitMessage", "TSkCapture",
                                               "TSkBuffer", "TSkModem", "TSkXModem", "TSkYModem",
                                               "TSkZModem", "TSkServer", "TSkServerClient",
                                               "TSkLEDDisplay", "TSkTerminal", "TSkConfigDialog"}));
    // Compared with the literal text, since a lookup through the constant alone would not notice a
    // changed page name.
    EXPECT_STREQ(skcomm::sPalettePage, "Halvar Serlink32");
    EXPECT_FALSE(skfw::FindComponentClass("TSkTimer").has_value());
}

TEST(SkRegTest, EachFactoryMakesItsClassOwnedByTheOwner) {
    skcomm::Register();
    skfw::TComponent owner(nullptr);
    const auto classes = skfw::RegisteredComponents(skcomm::sPalettePage);
    for (const skfw::TComponentClass& c : classes) {
        SCOPED_TRACE(c.ClassName);
        EXPECT_EQ(c.Page, "Halvar Serlink32");
        std::unique_ptr<skfw::TComponent> made = c.Create(&owner);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->ClassName(), c.ClassName);
        EXPECT_EQ(made->Owner(), &owner);
        // Create returns a unique_ptr although the owner already has the component in its list.
        // Without the release it would be deleted when the pointer goes out of scope, before the
        // owner is counted.
        made.release();  // the owner destroys it
    }
    // The number of owned components equals the number of classes, so no factory leaves an
    // additional component with the owner.
    EXPECT_EQ(owner.ComponentCount(), static_cast<int>(classes.size()));
}

}  // namespace
