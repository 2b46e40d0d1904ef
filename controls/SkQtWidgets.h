// Qt widgets that show one of the library's visual components and own it, for Qt forms: Qt
// Designer places them (the designer plugin offers them under "Halvar Serlink32"), the code
// that uic generates from such a form creates them with their parent widget, and a Qt program
// can put them into any layout. The widget's size is the component's: resizing the widget
// resizes the component.
#pragma once

#include <QWidget>

#include <memory>

#include "controls/SkDisplay.h"
#include "terminal/SkTerminal.h"

class QResizeEvent;

namespace skcomm {

// The common part: a widget with one control inside it, filling it.
class TSkControlHost : public QWidget {
  public:
    ~TSkControlHost() override;
    skfw::TControl* Control() const { return control_.get(); }
    // The control's own size when the host was made.
    QSize sizeHint() const override { return hint_; }

  protected:
    TSkControlHost(std::unique_ptr<skfw::TControl> control, QWidget* parent);
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::unique_ptr<skfw::TControl> control_;
    QSize hint_;
};

// A TSkLEDDisplay in a widget; attach it with comm.SetDisplay(widget.Display()). (Q_OBJECT: the
// widget's class name is its own, as Qt Designer expects of the widgets it places.)
class TSkLEDDisplayWidget : public TSkControlHost {
    Q_OBJECT

  public:
    explicit TSkLEDDisplayWidget(QWidget* parent = nullptr);
    TSkLEDDisplay* Display() const { return static_cast<TSkLEDDisplay*>(Control()); }
};

// A TSkTerminal in a widget.
class TSkTerminalWidget : public TSkControlHost {
    Q_OBJECT

  public:
    explicit TSkTerminalWidget(QWidget* parent = nullptr);
    TSkTerminal* Terminal() const { return static_cast<TSkTerminal*>(Control()); }
};

}  // namespace skcomm
