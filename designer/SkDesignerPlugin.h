// The Qt Designer plugin of the library: the visual components of the palette page
// "Halvar Serlink32" (the LED display and the terminal) in a widget-box group of that name.
#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetCollectionInterface>

#include <memory>
#include <vector>

namespace skcomm::designer {

class SkDesignerWidgets : public QObject, public QDesignerCustomWidgetCollectionInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
    Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

  public:
    explicit SkDesignerWidgets(QObject* parent = nullptr);
    ~SkDesignerWidgets() override;

    QList<QDesignerCustomWidgetInterface*> customWidgets() const override;

  private:
    std::vector<std::unique_ptr<QDesignerCustomWidgetInterface>> widgets_;
};

}  // namespace skcomm::designer
