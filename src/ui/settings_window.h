// "设置": the window in which the user chooses the save folder, and handles the local
// certificate authority that answers the browser when HTTPS is recorded.
#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "shell/app_state.h"
#include "shell/local_ca_setup.h"
#include "shell/services.h"
#include "ui/main_window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sg {
class LocalCa;
}

namespace sg::ui {

// The settings window's controls, kept as they are made; the comment after each member
// is its object name.
struct SettingsControls {
  QLabel* folder_label;            // 标签1 "保存目录"
  QLineEdit* folder_box;           // 编辑框1
  QPushButton* browse_button;      // 按钮3 "..."
  QPushButton* save_button;        // 按钮1 "保存"
  QPushButton* cancel_button;      // 按钮2 "取消"
  QLabel* ca_label;                // 标签2 "HTTPS证书"
  QPushButton* ca_path_button;     // 按钮4 "证书位置"
  QPushButton* ca_install_button;  // 按钮5 "安装证书"
  QPushButton* ca_remove_button;   // 按钮6 "移除证书"
  QLabel* language_label;          // 标签3 "界面语言"
  QComboBox* language_box;         // 组合框1: "跟随系统" (""), "中文" ("zh"), "English" ("en")
  QLabel* warc_label;              // 标签4 "WARC存档"
  QLineEdit* warc_box;             // 编辑框2: the setting "warc"; empty: no archive
};

class SettingsWindow : public QDialog {
 public:
  SettingsWindow(shell::AppState& state, shell::ShellServices& services, FolderChooser choose_folder,
                 QWidget* parent = nullptr);

  // "...": the folder dialog; a path that is no folder is refused with a message and
  // leaves the box as it was. A cancelled dialog changes nothing and says nothing.
  void Browse();
  // "保存": the folder made when missing, written as config/save, and the save folder
  // of this run set; a changed language is written as config/language and takes effect
  // at the next start (a box says so). The archive box is written as config/warc (a
  // relative name below the home folder; empty: none): the next crawl or capture start
  // writes its exchanges there. The current site's folder stays as it was until the next address
  // is prepared.
  void Save();

  // The local authority, as `sitegrab ca path|install|remove` does it; each says its
  // outcome in a box. "证书位置": the certificate's path (the authority is made when it
  // is missing). "安装证书": trusted in the user's certificate database, which Chromium
  // and Firefox read. "移除证书": taken out of it again.
  void ShowCaPath();
  void InstallCa();
  void RemoveCa();

  // A typed folder as it is stored: a relative text is taken below the home folder (the
  // program's own folder may well be read-only here).
  static std::string ResolveFolder(const std::string& core_text);

  const SettingsControls& Controls() const { return ui_; }

 private:
  // The authority, made when missing; null after a box that says why.
  std::unique_ptr<LocalCa> LoadCa();
  void ShowOutcome(const shell::CaOutcome& outcome, const std::string& done, const std::string& failed);

  shell::AppState& state_;
  shell::ShellServices& services_;
  FolderChooser choose_folder_;
  SettingsControls ui_{};
};

}  // namespace sg::ui
