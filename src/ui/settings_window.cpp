#include "ui/settings_window.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>

#include "base/fs.h"
#include "base/text.h"
#include "net/local_ca.h"
#include "shell/local_ca_setup.h"
#include "sysint/config_paths.h"
#include "ui/qt_text.h"

namespace sg::ui {

SettingsWindow::SettingsWindow(shell::AppState& state, shell::ShellServices& services, FolderChooser choose_folder,
                               QWidget* parent)
    : QDialog(parent), state_(state), services_(services), choose_folder_(std::move(choose_folder)) {
  setObjectName("设置");
  setWindowTitle(Lit("设置"));
  setFixedSize(529, 209);
  setModal(true);

  ui_.folder_label = new QLabel(Lit("保存目录"), this);
  ui_.folder_label->setObjectName("标签1");
  ui_.folder_label->setGeometry(24, 40, 64, 24);
  ui_.folder_box = new QLineEdit(this);
  ui_.folder_box->setObjectName("编辑框1");
  ui_.folder_box->setGeometry(96, 32, 345, 40);
  ui_.browse_button = new QPushButton("...", this);
  ui_.browse_button->setObjectName("按钮3");
  ui_.browse_button->setGeometry(449, 32, 56, 40);
  ui_.save_button = new QPushButton(Lit("保存"), this);
  ui_.save_button->setObjectName("按钮1");
  ui_.save_button->setGeometry(292, 128, 96, 40);
  ui_.cancel_button = new QPushButton(Lit("取消"), this);
  ui_.cancel_button->setObjectName("按钮2");
  ui_.cancel_button->setGeometry(409, 128, 96, 40);

  ui_.ca_label = new QLabel(Lit("HTTPS证书"), this);
  ui_.ca_label->setObjectName("标签2");
  ui_.ca_label->setGeometry(24, 88, 70, 24);
  struct CaButton {
    QPushButton* SettingsControls::*member;
    const char* name;
    const char* caption;
    void (SettingsWindow::*action)();
    int left;
  };
  const CaButton ca_buttons[] = {
      {&SettingsControls::ca_path_button, "按钮4", "证书位置", &SettingsWindow::ShowCaPath, 96},
      {&SettingsControls::ca_install_button, "按钮5", "安装证书", &SettingsWindow::InstallCa, 200},
      {&SettingsControls::ca_remove_button, "按钮6", "移除证书", &SettingsWindow::RemoveCa, 304},
  };
  for (const CaButton& b : ca_buttons) {
    auto* button = new QPushButton(Lit(b.caption), this);
    button->setObjectName(b.name);
    button->setGeometry(b.left, 82, 96, 32);
    connect(button, &QPushButton::clicked, this, [this, action = b.action] { (this->*action)(); });
    ui_.*b.member = button;
  }

  connect(ui_.browse_button, &QPushButton::clicked, this, [this] { Browse(); });
  connect(ui_.save_button, &QPushButton::clicked, this, [this] { Save(); });
  connect(ui_.cancel_button, &QPushButton::clicked, this, &QDialog::reject);

  std::string folder = services_.settings.SavedSaveFolder();
  if (folder.empty()) folder = shell::DefaultSaveFolder(services_.runner);
  ui_.folder_box->setText(FromGbk(folder));
}

void SettingsWindow::Browse() {
  QString chosen;
  QString title = Lit("请选择要保存的目录..");
  if (choose_folder_) chosen = choose_folder_(this, title, ui_.folder_box->text());
  else chosen = QFileDialog::getExistingDirectory(this, title, ui_.folder_box->text());
  if (chosen.isEmpty()) return;  // cancelled: the box keeps its folder, and nothing is said
  if (fs::IsDirectory(sysint::CorePath(chosen.toStdString()))) {
    ui_.folder_box->setText(chosen);
    return;
  }
  services_.notifier.Show(G("不能保存在这个目录下。请确认目录是否存在！"), {}, MsgIcon::None);
}

std::unique_ptr<LocalCa> SettingsWindow::LoadCa() {
  std::string error;
  std::unique_ptr<LocalCa> ca = LocalCa::LoadOrCreate(shell::LocalCaFolder(), error);
  if (!ca) services_.notifier.Show(G("无法建立本机证书：") + Utf8ToGbk(error), {}, MsgIcon::Error);
  return ca;
}

void SettingsWindow::ShowCaPath() {
  if (std::unique_ptr<LocalCa> ca = LoadCa()) {
    services_.notifier.Show(G("本机证书颁发机构的证书在：\n") + Utf8ToGbk(ca->CertPath()) +
                            G("\n\n只有点“安装证书”后浏览器才会信任它。"));
  }
}

// certutil runs on this window's thread through the argument vector, never a shell; it
// ends within the runner's time-out.
void SettingsWindow::InstallCa() {
  std::unique_ptr<LocalCa> ca = LoadCa();
  if (!ca) return;
  ShowOutcome(shell::InstallLocalCa(services_.runner, ca->CertPath(), shell::UserNssDatabase()), G("证书已安装。"),
              G("证书安装失败。"));
}

void SettingsWindow::RemoveCa() {
  ShowOutcome(shell::RemoveLocalCa(services_.runner, shell::UserNssDatabase()), G("证书已移除。"),
              G("证书移除失败。"));
}

void SettingsWindow::ShowOutcome(const shell::CaOutcome& outcome, const std::string& done, const std::string& failed) {
  services_.notifier.Show((outcome.ok ? done : failed) + "\n" + Utf8ToGbk(outcome.message), {},
                          outcome.ok ? MsgIcon::Information : MsgIcon::Error);
}

std::string SettingsWindow::ResolveFolder(const std::string& core_text) {
  std::string text = Trim(core_text);
  if (text.empty() || text[0] == '/' || text[0] == '\\') return text;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return text;
  std::string base = sysint::CorePath(home);
  if (!EndsWith(base, "/")) base += "/";
  return base + text;
}

void SettingsWindow::Save() {
  std::string folder = ResolveFolder(ToGbk(ui_.folder_box->text()));
  if (folder.empty()) {
    // An empty box means "the default": the setting is cleared, and this run stores
    // below the desktop folder again rather than at the root of the file system.
    services_.settings.WriteSaveFolder("");
    state_.SetSaveFolder(shell::DefaultSaveFolder(services_.runner));
    accept();
    return;
  }
  if (!fs::IsDirectory(folder)) fs::MakeDirs(folder);  // a failure shows later, when a site is stored
  services_.settings.WriteSaveFolder(folder);
  state_.SetSaveFolder(folder);
  accept();
}

}  // namespace sg::ui
