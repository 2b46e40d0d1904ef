#include "designer/SkDesignerPlugin.h"

#include <QIcon>
#include <QString>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <functional>

#include "controls/SkQtWidgets.h"
#include "controls/SkReg.h"
#include "framework/ComponentRegistry.h"

namespace skcomm::designer {

namespace {

// A registered component that Designer can place: the Qt widget that holds it (the class
// name uic writes into the generated code) and how to make one.
struct Placeable {
    const char* component;  // the registered class
    const char* widgetClass;
    const char* toolTip;
    std::function<TSkControlHost*(QWidget*)> create;
};

const std::vector<Placeable>& Placeables() {
    static const std::vector<Placeable> list = {
        {"TSkLEDDisplay", "skcomm::TSkLEDDisplayWidget", "LED display of a serial port's lines",
         [](QWidget* parent) { return new TSkLEDDisplayWidget(parent); }},
        {"TSkTerminal", "skcomm::TSkTerminalWidget", "Terminal with scroll-back and colours",
         [](QWidget* parent) { return new TSkTerminalWidget(parent); }},
    };
    return list;
}

class Widget final : public QDesignerCustomWidgetInterface {
  public:
    Widget(const Placeable& placeable, QString group) : p_(placeable), group_(std::move(group)) {}

    QString name() const override { return QString::fromLatin1(p_.widgetClass); }
    QString group() const override { return group_; }
    QString toolTip() const override { return QString::fromLatin1(p_.toolTip); }
    QString whatsThis() const override { return toolTip(); }
    QString includeFile() const override { return QStringLiteral("controls/SkQtWidgets.h"); }
    QIcon icon() const override { return QIcon(); }
    bool isContainer() const override { return false; }
    QWidget* createWidget(QWidget* parent) override {
        // Owned by `parent` (Designer's form) from here on.
        TSkControlHost* host = p_.create(parent);
        // In the designer: the terminal, for one, then shows a plain rectangle.
        host->Control()->SetDesigning(true);
        host->Control()->Invalidate();
        return host;
    }
    // The widget box shows the component's name; the form stores the widget class.
    QString domXml() const override {
        const QString component = QString::fromLatin1(p_.component);
        return QStringLiteral(
                   "<ui language=\"c++\" displayname=\"%1\">"
                   "<widget class=\"%2\" name=\"%3\"/></ui>")
            .arg(component, name(), component.mid(3) + QStringLiteral("1"));
    }

  private:
    const Placeable& p_;
    QString group_;
};

}  // namespace

SkDesignerWidgets::SkDesignerWidgets(QObject* parent) : QObject(parent) {
    Register();
    // The registered components of the palette page, in palette order, that can be placed.
    for (const skfw::TComponentClass& c : skfw::RegisteredComponents(sPalettePage)) {
        for (const Placeable& p : Placeables()) {
            if (c.ClassName == p.component)
                widgets_.push_back(std::make_unique<Widget>(p, QString::fromUtf8(c.Page.c_str())));
        }
    }
}

SkDesignerWidgets::~SkDesignerWidgets() = default;

QList<QDesignerCustomWidgetInterface*> SkDesignerWidgets::customWidgets() const {
    QList<QDesignerCustomWidgetInterface*> list;
    for (const auto& w : widgets_)
        list.append(w.get());
    return list;
}

}  // namespace skcomm::designer
