// The main window over the shell's fakes: a sandboxed config folder, a recording
// notifier, browser and desktop hook, servers that only pretend to listen, and a
// recorder in place of xdg-open.
#pragma once

#include <QCoreApplication>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "named_control.h"
#include "shell_fixture.h"
#include "ui/main_window.h"

namespace sg::ui::test {

class WindowFixture : public shell::test::ShellFixture {
 protected:
  WindowFixture() {
    parts.spawn = [this](const std::vector<std::string>& argv) {
      spawned.push_back(argv);
      return true;
    };
    parts.preview_base = [] { return std::string("http://127.0.0.1:4416/"); };
  }
  ~WindowFixture() override { window.reset(); }

  // Builds the window and runs its creation steps (the site address prepared).
  void Open() {
    window = std::make_unique<MainWindow>(parts);
    window->Start();
    window->Shell().WaitForPrepare();
    Settle();
  }
  void Show() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    Settle();
  }
  static void Settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  // A control of the main window by object name; the side bar's inner panel lives in
  // the strip while the window is docked there.
  template <class T = QWidget>
  T* C(const char* name) {
    QObject* root = window.get();
    if (QWidget* strip = window->DockStrip(); strip && !window->findChild<T*>(QString::fromUtf8(name))) root = strip;
    return Named<T>(root, name);
  }
  void Click(const char* name) {
    QTest::mouseClick(C(name), Qt::LeftButton);
    Settle();
  }

  MainWindowParts parts{state, services, proxy, preview};
  std::vector<std::vector<std::string>> spawned;
  std::unique_ptr<MainWindow> window;
};

}  // namespace sg::ui::test
