// "设置": the window in which the user chooses the save folder.
#pragma once

#include <QDialog>

#include "shell/app_state.h"
#include "shell/services.h"
#include "ui/main_window.h"

class QLineEdit;

namespace sg::ui {

class SettingsWindow : public QDialog {
 public:
  SettingsWindow(shell::AppState& state, shell::ShellServices& services, FolderChooser choose_folder,
                 QWidget* parent = nullptr);

  // "...": the folder dialog; a cancelled dialog or a path that is no folder is refused
  // with a message and leaves the box as it was.
  void Browse();
  // "保存": the folder made when missing, written as config/save, and the save folder
  // of this run set. The current site's folder stays as it was until the next address
  // is prepared.
  void Save();

  // A typed folder as it is stored: a relative text is taken below the home folder (the
  // program's own folder may well be read-only here).
  static std::string ResolveFolder(const std::string& core_text);

 private:
  shell::AppState& state_;
  shell::ShellServices& services_;
  FolderChooser choose_folder_;
  QLineEdit* folder_box_;
};

}  // namespace sg::ui
