// Forms read from Qt Designer descriptions, their controls, and their modal results.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <limits>
#include <string>

#include "framework/gui/ExtCtrls.h"
#include "framework/gui/FormResource.h"
#include "framework/gui/Forms.h"
#include "framework/gui/Spin.h"
#include "framework/gui/StdCtrls.h"
#include "support/CommTest.h"
#include "support/widgets/WidgetTest.h"

namespace {

using namespace skfw;

// A description with `widgets` inside a dialog of 300 by 200.
std::string Ui(const std::string& widgets, const std::string& extra = "") {
    // `extra` goes behind the dialog's closing tag, because tab stops belong to the ui element and
    // not to a widget. Both arguments are inserted as they are, without escaping, so they must
    // already be XML.
    return R"(<?xml version="1.0" encoding="UTF-8"?><ui version="4.0"><class>F</class>
<widget class="QDialog" name="F">
 <property name="geometry"><rect><x>0</x><y>0</y><width>300</width><height>200</height></rect></property>
 <property name="windowTitle"><string>A form</string></property>
)" + widgets +
           "</widget>" + extra + "</ui>";
}

// The result goes inside a widget element. For a child widget, x and y count from its parent's
// corner.
std::string Geometry(int x, int y, int w, int h) {
    return "<property name=\"geometry\"><rect><x>" + std::to_string(x) + "</x><y>" +
           std::to_string(y) + "</y><width>" + std::to_string(w) + "</width><height>" +
           std::to_string(h) + "</height></rect></property>";
}

// Two buttons shared by several tests: Ok is the default button with modal result 1, Cancel
// answers Escape with result 2. The properties marked stdset="0" are not QPushButton's own, so the
// form reader has to give them their meaning.
const std::string kButtons =
    R"(<widget class="QPushButton" name="Ok">)" + Geometry(10, 160, 75, 25) +
    R"(<property name="text"><string>OK</string></property>
 <property name="default"><bool>true</bool></property>
 <property name="modalResult" stdset="0"><number>1</number></property></widget>
<widget class="QPushButton" name="Cancel">)" +
    Geometry(100, 160, 75, 25) + R"(<property name="text"><string>Cancel</string></property>
 <property name="cancel" stdset="0"><bool>true</bool></property>
 <property name="modalResult" stdset="0"><number>2</number></property></widget>)";

class FormsTest : public sktest::WidgetTest {};

TEST_F(FormsTest, ReadsTheControlsOfADescription) {
    TForm form(nullptr);
    // The tab stops go against the order of the widgets: List stands before Ok in the description
    // but comes after it in the tab order. The focus chain checked at the end therefore shows that
    // the tab stops were used.
    ReadForm(form,
             Ui(R"(<widget class="QLabel" name="Name">)" + Geometry(8, 8, 20, 5) +
                    R"(<property name="text"><string>A longer caption</string></property></widget>
<widget class="QComboBox" name="List">)" +
                    Geometry(8, 30, 120, 21) +
                    R"(<item><property name="text"><string>one</string></property></item>
 <item><property name="text"><string>two</string></property></item>
 <property name="currentIndex"><number>1</number></property>
 <property name="toolTip"><string>Pick one</string></property></widget>
<widget class="QSpinBox" name="Any">)" +
                    Geometry(8, 60, 100, 22) + R"(
 <property name="minimum"><number>-2147483648</number></property>
 <property name="maximum"><number>2147483647</number></property>
 <property name="value"><number>-5</number></property></widget>
<widget class="QSpinBox" name="Small">)" +
                    Geometry(8, 90, 100, 22) + R"(
 <property name="maximum"><number>10</number></property>
 <property name="visible"><bool>false</bool></property></widget>
<widget class="QGroupBox" name="Group">)" +
                    Geometry(150, 8, 140, 80) + R"(
 <property name="title"><string>Pick</string></property>
 <property name="columns" stdset="0"><number>2</number></property>
 <widget class="QRadioButton" name="g0"><property name="text"><string>a</string></property></widget>
 <widget class="QRadioButton" name="g1"><property name="text"><string>b</string></property>
  <property name="checked"><bool>true</bool></property></widget>
 <widget class="QRadioButton" name="g2"><property name="text"><string>c</string></property></widget>
</widget>)" + kButtons,
                "<tabstops><tabstop>Ok</tabstop><tabstop>List</tabstop></tabstops>"),
             "test form");
    EXPECT_EQ(form.Caption(), "A form");
    EXPECT_EQ(form.Width(), 300);
    EXPECT_EQ(form.Height(), 200);

    // The cast checks the class along with the name: a QLabel must have become a TLabel, or the
    // pointer is null and the test stops.
    auto* label = dynamic_cast<TLabel*>(form.FindComponent("Name"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->Caption(), "A longer caption");
    EXPECT_EQ(label->Parent(), &form);
    // Sized to its text, not to the stored 20 by 5.
    EXPECT_GT(label->Width(), 60);
    EXPECT_GT(label->Height(), 5);

    auto* list = dynamic_cast<TComboBox*>(form.FindComponent("List"));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Items()->CommaText(), "one,two");
    EXPECT_EQ(list->ItemIndex(), 1);
    EXPECT_EQ(list->Text(), "two");
    EXPECT_EQ(list->Hint(), "Pick one");
    // The description does not make the box editable, and a QComboBox is not editable by default,
    // which corresponds to this style.
    EXPECT_EQ(list->Style(), TComboBoxStyle::csDropDownList);
    // An entry's hint is its tooltip in the list; the hints go with a change of the items.
    list->SetItemHint(1, "the second");
    // Looks at the Qt widget itself, to see that the hint got through to the row the user points
    // at.
    auto* box = static_cast<QComboBox*>(list->Widget());
    EXPECT_EQ(box->itemData(1, Qt::ToolTipRole).toString().toStdString(), "the second");
    // The new entry goes to the end and moves no other row; still the hint of row 1 is dropped,
    // while the selection stays on it.
    list->Items()->Add("three");
    EXPECT_EQ(list->ItemHint(1), "");
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(list->ItemIndex(), 1);
    // With three entries the valid rows are 0 to 2, so 3 is the first one outside.
    EXPECT_THROW(list->ItemHint(3), EStringListError);

    auto* any = dynamic_cast<TSpinEdit*>(form.FindComponent("Any"));
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->Value(), -5);
    // The minimum and maximum in the description are the ends of the 32-bit range, so even the
    // largest value must pass unchanged.
    any->SetValue(std::numeric_limits<std::int32_t>::max());  // no limit
    EXPECT_EQ(any->Value(), std::numeric_limits<std::int32_t>::max());
    auto* small = dynamic_cast<TSpinEdit*>(form.FindComponent("Small"));
    ASSERT_NE(small, nullptr);
    // The maximum is 10, so 50 is cut down to it and does not raise.
    small->SetValue(50);
    EXPECT_EQ(small->Value(), 10);
    EXPECT_FALSE(small->Visible());

    auto* group = dynamic_cast<TRadioGroup*>(form.FindComponent("Group"));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Caption(), "Pick");
    // The nested radio buttons turn into the group's items: their texts in order, and the checked
    // one, g1, as index 1.
    EXPECT_EQ(group->Items()->CommaText(), "a,b,c");
    EXPECT_EQ(group->ItemIndex(), 1);
    EXPECT_EQ(group->Columns(), 2);

    auto* ok = dynamic_cast<TButton*>(form.FindComponent("Ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_TRUE(ok->Default());
    EXPECT_EQ(ok->ModalResult(), mrOk);
    EXPECT_TRUE(dynamic_cast<TButton*>(form.FindComponent("Cancel"))->Cancel());
    // The tab order given: OK, then the list.
    EXPECT_EQ(ok->Widget()->nextInFocusChain(), list->Widget());
}

TEST_F(FormsTest, RefusesWhatItCannotRead) {
    struct Case {
        const char* name;
        std::string ui;
        // A piece of the expected message, so the wording around it is free to change.
        const char* says;
    };
    // Each description breaks one rule, and the text looked for shows which check refused it.
    const Case cases[] = {
        {"not XML", "this is <not a form", "line"},
        {"not a description", "<form/>", "not a Qt Designer description"},
        {"unknown class", Ui(R"(<widget class="QTreeView" name="Tree"/>)"),
         "class QTreeView not found"},
        {"layout", Ui(R"(<layout class="QVBoxLayout" name="l"/>)"), "layouts are not supported"},
        {"no name", Ui(R"(<widget class="QLabel"/>)"), "a widget without a name"},
        {"group of other widgets",
         Ui(R"(<widget class="QGroupBox" name="G"><widget class="QLabel" name="L"/></widget>)"),
         "QRadioButtons only"},
        {"bad value",
         Ui(R"(<widget class="QPushButton" name="B"><property name="default"><string>yes</string></property></widget>)"),
         "true or false"},
        {"unknown tab stop", Ui("", "<tabstops><tabstop>Nobody</tabstop></tabstops>"), "Nobody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each case, so that controls read before a failure cannot clash with the
        // next description.
        TForm form(nullptr);
        std::string message;
        // Caught by hand because the text matters. If nothing is raised, `message` stays empty and
        // both searches below fail.
        try {
            ReadForm(form, c.ui, "bad form");
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        // The name given to ReadForm must appear too, since it tells the reader of the error which
        // description was bad.
        EXPECT_NE(message.find("bad form"), std::string::npos) << message;
    }
    TForm form(nullptr);
    // An unknown widget class has an exception type of its own. QSpinBox is a class the reader
    // knows, so the raise is expected from QFoo in the second call.
    EXPECT_THROW(ReadForm(form, Ui(R"(<widget class="QSpinBox" name="S"/>)"), "x");
                 ReadForm(form, Ui(R"(<widget class="QFoo" name="F"/>)"), "x"), EClassNotFound);
    // A description that is not among the resources raises another type, with the name that was
    // asked for.
    EXPECT_EQ(sktest::ErrorOf<EResNotFound>([&] { ReadFormResource(form, "NOPE"); }),
              "Resource NOPE not found");
}

TEST_F(FormsTest, ARadioGroupFillsItsColumnsTopToBottom) {
    TRadioGroup group(nullptr);
    // The group has no parent and is never shown: its bounds are enough to compute the places of
    // the buttons.
    group.SetBounds(0, 0, 190, 97);
    group.Items()->SetCommaText("None,Odd,Even,Mark,Space");
    // Five items in two columns need three rows, 5 / 2 rounded up, so items 0 to 2 fill the first
    // column and items 3 and 4 the second.
    group.SetColumns(2);
    const std::vector<TRect> b = group.ButtonBounds();
    // Stops here on a wrong count, because the lines below index up to 4.
    ASSERT_EQ(b.size(), 5u);
    // Three rows in the first column, two in the second; columns of equal width.
    for (int i : {1, 2})
        EXPECT_EQ(b[i].Left, b[0].Left);
    // The second column starts where the first one ends, with no gap.
    EXPECT_EQ(b[3].Left, b[0].Left + b[0].Width());
    EXPECT_EQ(b[4].Left, b[3].Left);
    EXPECT_EQ(b[3].Top, b[0].Top);
    EXPECT_EQ(b[4].Top, b[1].Top);
    EXPECT_LT(b[0].Top, b[1].Top);
    EXPECT_LT(b[1].Top, b[2].Top);
    // The last row and the right column must stay inside the group's 190 by 97.
    EXPECT_LE(b[2].Bottom, 97);
    EXPECT_LE(b[3].Right, 190);
    group.SetColumns(0);  // kept within 1 to 16
    EXPECT_EQ(group.Columns(), 1);
}

// The keys and the window's close button give the modal results of a dialog.
TEST_F(FormsTest, ModalResults) {
    struct Case {
        const char* name;
        bool withButtons;
        // Runs while ShowModal is waiting, so it must end the dialog itself or the test would not
        // go on.
        std::function<void(QDialog&)> act;
        TModalResult result;
    };
    const Case cases[] = {
        {"Enter: the default button", true, [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Return); },
         mrOk},
        {"Escape: the cancel button", true, [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
         mrCancel},
        {"a click", true,
         [](QDialog& d) { QTest::mouseClick(d.findChild<QPushButton*>("Cancel"), Qt::LeftButton); },
         mrCancel},
        {"Escape without a cancel button does nothing; closing gives mrCancel", false,
         [](QDialog& d) {
             // A plain QDialog closes on Escape; a form without a cancel button must stay open.
             QTest::keyClick(&d, Qt::Key_Escape);
             EXPECT_TRUE(d.isVisible());
             d.close();
         },
         mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TForm form(nullptr);
        ReadForm(form, Ui(c.withButtons ? kButtons : ""), "buttons");
        bool acted = false;
        // ShowModal does not return until the dialog ends, so the action is queued beforehand. The
        // zero timer fires once the modal loop runs.
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            // Set after the ASSERT, which leaves only this lambda; the check behind ShowModal then
            // shows whether the action was reached.
            acted = true;
            c.act(*d);
        });
        EXPECT_EQ(form.ShowModal(), c.result);
        EXPECT_TRUE(acted);
        // Being modal lasts as long as the loop and must be over when ShowModal returns.
        EXPECT_FALSE(form.Modal());
    }
}

}  // namespace
