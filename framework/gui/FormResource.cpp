// Reading a form's layout from a Qt Designer description: the XML is read into a small tree of
// widgets and their properties, then the controls are made from it.
#include "framework/gui/FormResource.h"

#include <QFile>
#include <QXmlStreamReader>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/gui/ExtCtrls.h"
#include "framework/gui/Forms.h"
#include "framework/gui/Spin.h"
#include "framework/gui/StdCtrls.h"
#include "framework/gui/private/QtSupport.h"

namespace skfw {

namespace {

// --- the description as read ---

struct UiFont {
    // An empty family and a point size of 0 mean "not given"; ApplyFont then keeps what the form's
    // font has.
    std::string family;
    int pointSize = 0;
    // Three states: without a value the style bit is left alone, while false clears it.
    std::optional<bool> bold;
    std::optional<bool> italic;
};

// One property value; `type` is the element it was written as (string, bool, number, rect, font,
// enum, ...). Types that nothing here reads are kept with their type only.
struct UiValue {
    // Kept so that the Builder can reject a value of the wrong kind; the parser itself accepts any
    // type for any property.
    std::string type;
    std::string text;  // string, enum, cstring, bool and number as written
    // Filled only when type is "rect", as font is only for "font"; otherwise they keep their
    // initial values.
    TRect rect;
    UiFont font;
};

struct UiProperty {
    std::string name;
    UiValue value;
};

// One <widget> element with all that is nested in it. Nothing is judged here: unknown classes and
// properties are stored too, and the Builder decides about them.
struct UiWidget {
    std::string className;
    std::string name;
    // The line is stored because the reader is gone by the time the Builder reports an error.
    int line = 0;
    std::vector<UiProperty> properties;
    std::vector<std::string> items;  // a combo box's entries
    std::vector<UiWidget> children;
    // Only the presence of a layout is noted; its contents are skipped, and the Builder refuses
    // the widget.
    bool hasLayout = false;

    // Returns the first property of that name, or null if there is none. The pointer leads into
    // properties and holds as long as that vector is unchanged.
    const UiValue* Find(const std::string& property) const {
        for (const UiProperty& p : properties) {
            if (p.name == property)
                return &p.value;
        }
        return nullptr;
    }
};

struct UiDescription {
    UiWidget root;
    // Widget names in tab order; whether they exist is checked only after the controls are made.
    std::vector<std::string> tabStops;
};

// Reads the XML; every failure is an EReadError naming the description and the line.
class Parser {
  public:
    // The text is copied into the reader, but source is kept by reference and must outlive the
    // parser.
    Parser(const std::string& ui, const std::string& source)
        : xml_(QByteArray(ui.data(), static_cast<qsizetype>(ui.size()))), source_(source) {}

    // The loops here and below rely on readNextStartElement, which returns false at the end of the
    // current element and also on an XML error. Each child must therefore be consumed to its end
    // before the next call, and CheckXml must tell the two cases apart afterwards.
    UiDescription Read() {
        UiDescription description;
        bool haveRoot = false;
        if (!xml_.readNextStartElement() || xml_.name() != u"ui")
            Fail("it is not a Qt Designer description (no <ui> element)");
        while (xml_.readNextStartElement()) {
            // Only the first widget becomes the root; a further one at this level falls through to
            // the last branch and is skipped.
            if (xml_.name() == u"widget" && !haveRoot) {
                description.root = ReadWidget();
                haveRoot = true;
            } else if (xml_.name() == u"tabstops") {
                while (xml_.readNextStartElement()) {
                    if (xml_.name() == u"tabstop")
                        description.tabStops.push_back(Text());
                    else
                        xml_.skipCurrentElement();
                }
            } else {
                // Without the skip, the next call would step into this element and take its
                // children for children of <ui>.
                xml_.skipCurrentElement();
            }
        }
        // Before the test for a root, so that broken XML is reported as such and not as a missing
        // widget.
        CheckXml();
        if (!haveRoot)
            Fail("it describes no widget");
        return description;
    }

    // Gives the line the reader has reached, which can lie after the start of the element
    // concerned.
    [[noreturn]] void Fail(const std::string& why) const {
        throw EReadError("Error reading form description " + source_ + " (line " +
                         std::to_string(xml_.lineNumber()) + "): " + why);
    }

  private:
    void CheckXml() const {
        if (xml_.hasError())
            Fail(qt::FromQString(xml_.errorString()));
    }

    // Works only while the reader stands on a start element, so it has to be called before
    // anything reads on. A missing attribute gives an empty string.
    std::string Attribute(const char* name) const {
        return qt::FromQString(xml_.attributes().value(QString::fromLatin1(name)).toString());
    }

    // Leaves the reader on the end of the element, ready for the next sibling. An element nested
    // in the text is an XML error, which CheckXml throws.
    std::string Text() {
        const std::string text = qt::FromQString(xml_.readElementText());
        CheckXml();
        return text;
    }

    UiWidget ReadWidget() {
        UiWidget widget;
        // The attributes and the line are taken first, because the loop moves the reader away from
        // the start element.
        widget.className = Attribute("class");
        widget.name = Attribute("name");
        widget.line = static_cast<int>(xml_.lineNumber());
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"property") {
                // The property's name has to be taken before ReadValue moves on to the elements
                // inside it.
                UiProperty property{Attribute("name"), {}};
                property.value = ReadValue();
                widget.properties.push_back(std::move(property));
            } else if (xml_.name() == u"item") {
                widget.items.push_back(ReadItem());
            } else if (xml_.name() == u"widget") {
                // Recursion keeps the nesting and the order of the children; for a group box, that
                // order gives the indexes of its radio buttons.
                widget.children.push_back(ReadWidget());
            } else if (xml_.name() == u"layout") {
                widget.hasLayout = true;
                xml_.skipCurrentElement();
            } else {
                xml_.skipCurrentElement();
            }
        }
        CheckXml();
        return widget;
    }

    // An <item>: its "text" property.
    std::string ReadItem() {
        // An item without a text property gives an empty string and is still added, so the indexes
        // of the items after it do not shift. An XML error merely ends the loop here and is thrown
        // by ReadWidget.
        std::string text;
        while (xml_.readNextStartElement()) {
            if (xml_.name() == u"property" && Attribute("name") == "text")
                text = ReadValue().text;
            else
                xml_.skipCurrentElement();
        }
        return text;
    }

    // The value element inside a <property>.
    UiValue ReadValue() {
        // An empty <property> leaves type empty, which Str, Bool and Num all refuse. Should there
        // be several value elements, type is that of the last one.
        UiValue value;
        while (xml_.readNextStartElement()) {
            value.type = qt::FromQString(xml_.name().toString());
            if (value.type == "rect")
                value.rect = ReadRect();
            else if (value.type == "font")
                value.font = ReadFont();
            else if (value.type == "string" || value.type == "cstring" || value.type == "enum" ||
                     value.type == "bool" || value.type == "number" || value.type == "set")
                value.text = Text();
            else
                xml_.skipCurrentElement();
        }
        CheckXml();
        return value;
    }

    TRect ReadRect() {
        // A part that is not given stays 0.
        int x = 0, y = 0, w = 0, h = 0;
        while (xml_.readNextStartElement()) {
            // Copied into a string, because name() is only a view into the reader and Text() below
            // moves it on.
            const auto name = xml_.name().toString();
            // Converted before the name is looked at, so every child of a rect must hold an
            // integer, whatever it is called.
            const int v = Number(Text());
            if (name == u"x")
                x = v;
            else if (name == u"y")
                y = v;
            else if (name == u"width")
                w = v;
            else if (name == u"height")
                h = v;
        }
        return Bounds(x, y, w, h);
    }

    UiFont ReadFont() {
        UiFont font;
        while (xml_.readNextStartElement()) {
            const auto name = xml_.name().toString();
            if (name == u"family")
                font.family = Text();
            else if (name == u"pointsize")
                font.pointSize = Number(Text());
            else if (name == u"bold")
                font.bold = Text() == "true";
            else if (name == u"italic")
                font.italic = Text() == "true";
            else
                xml_.skipCurrentElement();
        }
        return font;
    }

    // Empty text, fractions and values outside the range of int are all refused by toInt and
    // reported with the current line.
    int Number(const std::string& text) const {
        bool ok = false;
        const int v = QString::fromStdString(text).toInt(&ok);
        if (!ok)
            Fail("\"" + text + "\" is not an integer");
        return v;
    }

    QXmlStreamReader xml_;
    const std::string& source_;
};

// --- making the controls ---

class Builder {
  public:
    // Both references are only kept, so the form and the source name must outlive the builder.
    Builder(TCustomForm& form, const std::string& source) : form_(form), source_(source) {}

    // The form comes first, then its controls, then the tab order, which refers to the controls by
    // name. An error stops at once; controls made before it still belong to the form.
    void Build(const UiDescription& d) {
        const UiWidget& root = d.root;
        if (root.className != "QDialog" && root.className != "QWidget")
            Fail(root, "the form must be a QDialog or a QWidget, not a " + root.className);
        if (root.hasLayout)
            Fail(root, "layouts are not supported; the controls are placed by their geometry");
        ApplyForm(root);
        for (const UiWidget& child : root.children)
            MakeControl(child);
        for (const std::string& name : d.tabStops) {
            // The cast gives null both for an unknown name and for a component that is not a
            // windowed control, so one test covers both. SetTabOrder is called only when all names
            // have passed.
            if (dynamic_cast<TWinControl*>(form_.FindComponent(name)) == nullptr)
                Fail(root, "the tab stop " + name + " is not one of the form's windowed controls");
        }
        form_.SetTabOrder(d.tabStops);
    }

  private:
    // Uses the stored line of the widget, so it points to the element itself even though the whole
    // text has long been read.
    [[noreturn]] void Fail(const UiWidget& w, const std::string& why) const {
        throw EReadError("Error reading form description " + source_ + " (line " +
                         std::to_string(w.line) + ", widget " + w.name + "): " + why);
    }

    // Returns a reference into the description, which has to stay alive while it is used. Enum
    // values count as text, so borderStyle and position can be written either way.
    const std::string& Str(const UiWidget& w, const UiValue& v) const {
        if (v.type != "string" && v.type != "cstring" && v.type != "enum")
            Fail(w, "a text was expected, not a " + v.type);
        return v.text;
    }
    bool Bool(const UiWidget& w, const UiValue& v) const {
        if (v.type != "bool" || (v.text != "true" && v.text != "false"))
            Fail(w, "true or false was expected");
        return v.text == "true";
    }
    // Read as long long so that Int can tell a number that is too large from text that is no
    // number.
    long long Num(const UiWidget& w, const UiValue& v) const {
        bool ok = false;
        const long long n = QString::fromStdString(v.text).toLongLong(&ok);
        if (v.type != "number" || !ok)
            Fail(w, "a number was expected");
        return n;
    }
    int Int(const UiWidget& w, const UiValue& v) const {
        const long long n = Num(w, v);
        // 3000000000 is a valid long long but above 2147483647, so it ends here rather than being
        // cut down by the cast.
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            Fail(w, "the number " + v.text + " is out of range");
        return static_cast<int>(n);
    }

    // Properties with other names are passed over without an error, while a known one with a wrong
    // value stops the reading.
    void ApplyForm(const UiWidget& root) {
        if (!root.name.empty())
            form_.SetName(root.name);
        for (const UiProperty& p : root.properties) {
            const UiValue& v = p.value;
            if (p.name == "geometry") {
                if (v.type != "rect")
                    Fail(root, "geometry is not a rect");
                // Only the size of the geometry is used, and as the client area, so frame and
                // title bar come on top of it. Left and top are not applied.
                form_.SetClientWidth(v.rect.Width());
                form_.SetClientHeight(v.rect.Height());
            } else if (p.name == "windowTitle") {
                form_.SetCaption(Str(root, v));
            } else if (p.name == "font") {
                // The type is not checked, but a value that is no font carries an empty UiFont,
                // and ApplyFont then changes nothing.
                ApplyFont(*form_.Font(), v.font);
            } else if (p.name == "borderStyle") {
                const std::string& s = Str(root, v);
                // Only these two names are known; any other is an error, so a misspelt one does
                // not silently become bsSizeable below.
                if (s != "bsDialog" && s != "bsSizeable")
                    Fail(root, "unknown borderStyle " + s);
                form_.SetBorderStyle(s == "bsDialog" ? TFormBorderStyle::bsDialog
                                                     : TFormBorderStyle::bsSizeable);
            } else if (p.name == "position") {
                const std::string& s = Str(root, v);
                if (s != "poScreenCenter" && s != "poDesigned")
                    Fail(root, "unknown position " + s);
                form_.SetPosition(s == "poScreenCenter" ? TPosition::poScreenCenter
                                                        : TPosition::poDesigned);
            }
        }
    }

    // Merges into the font instead of replacing it: what the description does not give stays as it
    // is.
    static void ApplyFont(TFont& font, const UiFont& f) {
        if (!f.family.empty())
            font.SetName(f.family);
        if (f.pointSize > 0)
            font.SetSize(f.pointSize);
        // The bits are collected and set together, so the style raises OnChange once at most. A
        // bold italic font (0x03) with bold false and italic not given ends as 0x02, italic only.
        TFontStyles style = font.Style();
        if (f.bold)
            style = *f.bold ? (style | fsBold) : (style & ~fsBold);
        if (f.italic)
            style = *f.italic ? (style | fsItalic) : (style & ~fsItalic);
        font.SetStyle(style);
    }

    void MakeControl(const UiWidget& w) {
        // The name is what the tab stops and FindComponent look for, so a control without one is
        // refused.
        if (w.name.empty())
            Fail(w, "a widget without a name");
        if (w.hasLayout)
            Fail(w, "layouts are not supported; the controls are placed by their geometry");
        TControl* control = nullptr;
        if (w.className == "QLabel")
            control = MakeLabel(w);
        else if (w.className == "QComboBox")
            control = MakeComboBox(w);
        else if (w.className == "QPushButton")
            control = MakeButton(w);
        else if (w.className == "QGroupBox")
            control = MakeRadioGroup(w);
        else if (w.className == "QSpinBox")
            control = MakeSpinEdit(w);
        else
            throw EClassNotFound("Error reading form description " + source_ + " (line " +
                                 std::to_string(w.line) + ", widget " + w.name + "): class " +
                                 w.className + " not found");
        // Checked only after the control was made. A group box is exempt because MakeRadioGroup
        // has already turned its children into items.
        if (w.className != "QGroupBox" && !w.children.empty())
            Fail(w, "a " + w.className + " cannot hold other widgets");
        // Geometry, enabled, visible and toolTip apply to all classes and come last, after the
        // properties the Make functions read.
        ApplyCommon(w, *control);
    }

    template <class T>
    T* Create(const UiWidget& w) {
        T* control = TComponent::CreateOwned<T>(&form_);  // the form owns it
        // Loading until the form's EndLoading, which then calls its Loaded (a label takes the
        // size of its text there, whatever the stored geometry said).
        control->BeginLoading();
        // Named and given its parent before the caller sets any property of its class.
        control->SetName(w.name);
        control->SetParent(&form_);
        return control;
    }

    // Goes through all properties in order, so a repeated one takes effect last, whereas Find used
    // by the Make functions takes the first. Names not listed here are passed over, since they
    // include those already read there.
    void ApplyCommon(const UiWidget& w, TControl& c) {
        for (const UiProperty& p : w.properties) {
            const UiValue& v = p.value;
            if (p.name == "geometry") {
                if (v.type != "rect")
                    Fail(w, "geometry is not a rect");
                c.SetBounds(v.rect.Left, v.rect.Top, v.rect.Width(), v.rect.Height());
            } else if (p.name == "enabled") {
                c.SetEnabled(Bool(w, v));
            } else if (p.name == "visible") {
                c.SetVisible(Bool(w, v));
            } else if (p.name == "toolTip") {
                c.SetHint(Str(w, v));
                // A hint given in the description is also switched on; without a toolTip the
                // control keeps its setting.
                c.SetShowHint(true);
            }
        }
    }

    TControl* MakeLabel(const UiWidget& w) {
        auto* label = Create<TLabel>(w);
        // Set before the caption, so the caption is assigned with the final setting.
        if (const UiValue* v = w.Find("autoSize"))
            label->SetAutoSize(Bool(w, *v));
        if (const UiValue* v = w.Find("text"))
            label->SetCaption(Str(w, *v));
        return label;
    }

    TControl* MakeComboBox(const UiWidget& w) {
        auto* box = Create<TComboBox>(w);
        // The items go in before currentIndex is applied, because the index refers to them.
        for (const std::string& item : w.items)
            box->Items()->Add(item);
        if (const UiValue* v = w.Find("editable"))
            box->SetStyle(Bool(w, *v) ? TComboBoxStyle::csDropDown
                                      : TComboBoxStyle::csDropDownList);
        if (const UiValue* v = w.Find("currentIndex"))
            box->SetItemIndex(Int(w, *v));
        return box;
    }

    // Properties that are not given leave the button's defaults. Qt's own QPushButton has no
    // cancel or modalResult; they are read here as additional properties of the description.
    TControl* MakeButton(const UiWidget& w) {
        auto* button = Create<TButton>(w);
        if (const UiValue* v = w.Find("text"))
            button->SetCaption(Str(w, *v));
        if (const UiValue* v = w.Find("default"))
            button->SetDefault(Bool(w, *v));
        if (const UiValue* v = w.Find("cancel"))
            button->SetCancel(Bool(w, *v));
        if (const UiValue* v = w.Find("modalResult"))
            button->SetModalResult(Int(w, *v));
        return button;
    }

    TControl* MakeRadioGroup(const UiWidget& w) {
        auto* group = Create<TRadioGroup>(w);
        if (const UiValue* v = w.Find("title"))
            group->SetCaption(Str(w, *v));
        // SetColumns clamps the number to 1 to 16, so 0 gives one column and no error.
        if (const UiValue* v = w.Find("columns"))
            group->SetColumns(Int(w, *v));
        // Stays -1 when no button is marked, so nothing is checked.
        int checked = -1;
        for (const UiWidget& button : w.children) {
            if (button.className != "QRadioButton")
                Fail(w, "a radio group holds QRadioButtons only, not a " + button.className);
            const UiValue* text = button.Find("text");
            // The QRadioButton elements become strings, not controls of their own; their geometry
            // is not used, since the group places its buttons itself. A missing text still adds an
            // empty item and so keeps the count right.
            group->Items()->Add(text != nullptr ? Str(button, *text) : std::string());
            // The button just added has the index Count() - 1. If several are marked, the last one
            // wins.
            if (const UiValue* v = button.Find("checked"); v != nullptr && Bool(button, *v))
                checked = group->Items()->Count() - 1;
        }
        // Set once the list is complete, as SetItemIndex turns an index outside the items into -1.
        group->SetItemIndex(checked);
        return group;
    }

    TControl* MakeSpinEdit(const UiWidget& w) {
        auto* spin = Create<TSpinEdit>(w);
        const UiValue* min = w.Find("minimum");
        const UiValue* max = w.Find("maximum");
        const int lo = min != nullptr ? Int(w, *min) : 0;
        const int hi = max != nullptr ? Int(w, *max) : 99;  // Qt's defaults
        // Limits that span the whole range of int are passed on as 0 and 0. With only one end at
        // its extreme, say -2147483648 to 10, both are passed on as written.
        const bool unlimited =
            lo == std::numeric_limits<int>::min() && hi == std::numeric_limits<int>::max();
        spin->SetMinValue(unlimited ? 0 : lo);
        spin->SetMaxValue(unlimited ? 0 : hi);
        if (const UiValue* v = w.Find("singleStep"))
            spin->SetIncrement(Int(w, *v));
        // After the limits, so the value is set with the description's own range in place.
        if (const UiValue* v = w.Find("value"))
            spin->SetValue(Int(w, *v));
        return spin;
    }

    TCustomForm& form_;
    const std::string& source_;
};

}  // namespace

void ReadForm(TCustomForm& form, const std::string& ui, const std::string& source) {
    // The whole text is parsed before the form is touched, so broken XML throws and leaves the
    // form as it was.
    const UiDescription description = Parser(ui, source).Read();
    form.BeginLoading();
    // BeginLoading needs its EndLoading on every path. After an error the form therefore leaves
    // the loading state with whatever was made so far, and the exception goes on to the caller.
    try {
        Builder(form, source).Build(description);
    } catch (...) {
        form.EndLoading();
        throw;
    }
    form.EndLoading();
}

void ReadFormResource(TCustomForm& form, const std::string& name) {
    // A path starting with ":/" is looked up in the resources built into the program, not on disk.
    QFile file(QStringLiteral(":/skcomm/forms/") + qt::ToQString(name));
    if (!file.open(QIODevice::ReadOnly))
        throw EResNotFound("Resource " + name + " not found");
    const QByteArray bytes = file.readAll();
    // The length is passed explicitly, so the text does not end at a zero byte. The resource name
    // also serves as the source named in error messages.
    ReadForm(form, std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())), name);
}

}  // namespace skfw
