// The main window's controls as data: name, kind, caption, parent, geometry and first
// state of each. BuildControls makes the widgets from it under their object names ("按钮1",
// ...); the window then finds each one once (ResolveMainControls) and keeps typed pointers.
#pragma once

#include <QRect>
#include <QTabWidget>
#include <span>

class QWidget;

namespace sg::ui {

enum class ControlKind {
  Label, LineEdit, CheckBox, Button, Tabs, Frame, GroupBox, RichEdit, ReportList, HtmlView, Timer, ProgressBar
};

struct ControlSpec {
  const char* name;     // object name
  ControlKind kind;
  const char* text;     // UTF-8 caption or initial text; tab captions separated by '|'
  const char* parent;   // object name of the parent control; empty: the window itself
  int page;             // page of a tab control parent, else -1
  QRect geometry;       // left, top, width, height relative to the parent control
  bool visible = true;
  bool enabled = true;
  bool checked = false;
};

std::span<const ControlSpec> MainWindowControls();

// The window template's place and size, and the size it takes when it is created.
inline constexpr QRect kTemplateGeometry{50, 50, 633, 453};
inline constexpr int kWindowWidth = 573;
inline constexpr int kWindowHeight = 433;

// Creates every control of the table under window, in table order (later controls lie
// over earlier ones). Without a table: the main window's.
void BuildControls(QWidget* window);
void BuildControls(QWidget* window, std::span<const ControlSpec> table);

// A tab control whose pages place their controls relative to the tab control itself
// (tab bar included), so a control at top 35 sits 35 pixels below the tab control's top
// whatever height the tab bar has in the current style.
class PanelTabs : public QTabWidget {
 public:
  using QTabWidget::QTabWidget;
  void PlaceControls();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
};

}  // namespace sg::ui
