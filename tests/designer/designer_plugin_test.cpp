// The Qt Designer plugin, loaded as Designer loads it, and a form made with its widgets as uic
// compiles it.
#include <gtest/gtest.h>

#if defined(SKCOMM_DESIGNER_PLUGIN)

#include <QPluginLoader>
#include <QWidget>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <string>
#include <vector>

#include "controls/SkQtWidgets.h"
#include "ui_LineStatus.h"

namespace {

using namespace skcomm;

TEST(DesignerPluginTest, OffersTheVisualComponentsInTheirGroup) {
    QPluginLoader loader(QStringLiteral(SKCOMM_DESIGNER_PLUGIN));
    ASSERT_TRUE(loader.load()) << loader.errorString().toStdString();
    auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(loader.instance());
    ASSERT_NE(collection, nullptr);
    std::vector<std::string> names;
    for (QDesignerCustomWidgetInterface* w : collection->customWidgets()) {
        SCOPED_TRACE(w->name().toStdString());
        names.push_back(w->name().toStdString());
        EXPECT_EQ(w->group().toStdString(), "Halvar Serlink32");
        EXPECT_EQ(w->includeFile().toStdString(), "controls/SkQtWidgets.h");
        EXPECT_FALSE(w->isContainer());
        // The widget box shows the component's name.
        EXPECT_TRUE(w->domXml().contains(QStringLiteral("displayname=\"TSk")));
        QWidget form;
        QWidget* made = w->createWidget(&form);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->parentWidget(), &form);
        // Designer checks that the widget is of the class it was asked for.
        EXPECT_EQ(QString::fromLatin1(made->metaObject()->className()), w->name());
        auto* host = dynamic_cast<TSkControlHost*>(made);
        ASSERT_NE(host, nullptr);
        EXPECT_TRUE(host->Control()->Designing());
        EXPECT_EQ(made->size(), host->sizeHint());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"skcomm::TSkLEDDisplayWidget",
                                               "skcomm::TSkTerminalWidget"}));
    // Not unloaded: Qt keeps plugins loaded for the life of the process.
}

TEST(DesignerPluginTest, AFormMadeWithTheWidgetsBuildsThroughUic) {
    QWidget window;
    Ui::LineStatusForm ui;
    ui.setupUi(&window);
    window.show();
    // The components fill the places the form gave their widgets.
    EXPECT_EQ(ui.lines->Display()->Width(), 400);
    EXPECT_EQ(ui.lines->Display()->Height(), 20);
    EXPECT_EQ(ui.terminal->Terminal()->Parent(), nullptr);
    EXPECT_TRUE(ui.terminal->Terminal()->Widget()->isVisible());
    EXPECT_FALSE(ui.lines->Control()->Designing());
}

}  // namespace

#endif
