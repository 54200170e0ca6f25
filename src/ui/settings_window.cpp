/*
 * Builds the settings dialog by hand with fixed geometry, fills it from services_.settings and
 * writes it back on Save. Browse checks a picked folder before the box takes it. The three
 * certificate buttons work on the local authority and report through services_.notifier.
 * ResolveFolder anchors relative paths at HOME for both the save folder and the archive file. Save
 * writes the language, then the archive, then the save folder, updates state_ and only then
 * accepts.
 */
#include "ui/settings_window.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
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
  // The size is fixed, so the absolute geometries below stay valid.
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
  // One row per certificate button: where its pointer goes in SettingsControls, its object name,
  // its UTF-8 caption, its slot and its x. All three share y 82 and width 96; their lefts 96, 200
  // and 304 sit 104 pixels apart.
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
    // The member-function pointer is captured by value because b is only a reference into the
    // loop's array.
    connect(button, &QPushButton::clicked, this, [this, action = b.action] { (this->*action)(); });
    // Stores the button in the ui_ field chosen through the pointer-to-member.
    ui_.*b.member = button;
  }

  // The windows' language, under the certificate row, left of "保存".
  ui_.language_label = new QLabel(Lit("界面语言"), this);
  ui_.language_label->setObjectName("标签3");
  ui_.language_label->setGeometry(24, 140, 70, 24);
  ui_.language_box = new QComboBox(this);
  ui_.language_box->setObjectName("组合框1");
  ui_.language_box->setGeometry(96, 134, 160, 32);
  // An empty data string stands for "follow the system". It is what Save writes back when this
  // item is picked.
  ui_.language_box->addItem(Lit("跟随系统"), QString());
  ui_.language_box->addItem(Lit("中文"), QStringLiteral("zh"));
  ui_.language_box->addItem(QStringLiteral("English"), QStringLiteral("en"));
  const int chosen = ui_.language_box->findData(QString::fromStdString(services_.settings.Language()));
  // findData returns -1 for a stored value that is not offered, and max turns that into index 0,
  // "跟随系统".
  ui_.language_box->setCurrentIndex(std::max(chosen, 0));

  // The web archive the window's crawls and captures write, in the strip under the
  // language row.
  ui_.warc_label = new QLabel(Lit("WARC存档"), this);
  ui_.warc_label->setObjectName("标签4");
  ui_.warc_label->setGeometry(24, 176, 70, 24);
  ui_.warc_box = new QLineEdit(this);
  ui_.warc_box->setObjectName("编辑框2");
  ui_.warc_box->setGeometry(96, 174, 409, 28);
  ui_.warc_box->setPlaceholderText(Lit("不写存档；填文件名，例如 site.warc.gz"));
  // FromGbk rather than UiText: the archive name is what the user typed, so it is not translated.
  ui_.warc_box->setText(FromGbk(services_.settings.WarcFile()));

  connect(ui_.browse_button, &QPushButton::clicked, this, [this] { Browse(); });
  connect(ui_.save_button, &QPushButton::clicked, this, [this] { Save(); });
  connect(ui_.cancel_button, &QPushButton::clicked, this, &QDialog::reject);

  std::string folder = services_.settings.SavedSaveFolder();
  // No stored folder means the default folder taken from the runner.
  if (folder.empty()) folder = shell::DefaultSaveFolder(services_.runner);
  ui_.folder_box->setText(FromGbk(folder));
}

void SettingsWindow::Browse() {
  QString chosen;
  QString title = Lit("请选择要保存的目录..");
  // An injected choose_folder_ replaces the file dialog; otherwise QFileDialog is used.
  if (choose_folder_) chosen = choose_folder_(this, title, ui_.folder_box->text());
  else chosen = QFileDialog::getExistingDirectory(this, title, ui_.folder_box->text());
  if (chosen.isEmpty()) return;  // cancelled: the box keeps its folder, and nothing is said
  // The chosen QString is turned into UTF-8 and then into a core path before the directory check.
  // A path that fails it leaves the box unchanged and shows the message below.
  if (fs::IsDirectory(sysint::CorePath(chosen.toStdString()))) {
    ui_.folder_box->setText(chosen);
    return;
  }
  services_.notifier.Show(G("不能保存在这个目录下。请确认目录是否存在！"), {}, MsgIcon::None);
}

std::unique_ptr<LocalCa> SettingsWindow::LoadCa() {
  std::string error;
  std::unique_ptr<LocalCa> ca = LocalCa::LoadOrCreate(shell::LocalCaFolder(), error);
  // LoadOrCreate reports in UTF-8, so the error is turned into GBK before it joins the GBK
  // message.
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
  // Removal works on the certificate database alone, so the authority is not loaded here.
  ShowOutcome(shell::RemoveLocalCa(services_.runner, shell::UserNssDatabase()), G("证书已移除。"),
              G("证书移除失败。"));
}

// The outcome in the window's own words (the command line's English sentence would mix
// two languages in one box); only certutil's own output is shown as it wrote it.
void SettingsWindow::ShowOutcome(const shell::CaOutcome& outcome, const std::string& done, const std::string& failed) {
  using What = shell::CaOutcome::What;
  std::string detail;
  switch (outcome.what) {
    case What::Installed: detail = G("请重新启动浏览器，让它读入这个证书。"); break;
    case What::Removed: detail = G("请重新启动浏览器。"); break;
    case What::WasNotThere: detail = G("证书数据库中没有这个证书。"); break;
    case What::ToolMissing: detail = G("无法运行 certutil，请安装 libnss3-tools 软件包。"); break;
    case What::FolderFailed: detail = G("无法建立证书数据库的目录。"); break;
    case What::ToolFailed: detail = G("certutil 出错：") + Utf8ToGbk(outcome.tool_output); break;
  }
  // Where it was done: the database the browsers read.
  if (outcome.what != What::ToolMissing) detail += "\n" + G("证书数据库：") + Utf8ToGbk(shell::UserNssDatabase());
  // outcome.ok picks both the headline (done or failed) and the icon.
  services_.notifier.Show((outcome.ok ? done : failed) + "\n" + detail, {},
                          outcome.ok ? MsgIcon::Information : MsgIcon::Error);
}

// Examples with HOME=/home/u: " Downloads " becomes "/home/u/Downloads"; "/srv" and "\x" are kept
// because they start with '/' or '\'; an empty text stays empty. If HOME is unset or empty, a
// relative text is returned trimmed but unresolved.
std::string SettingsWindow::ResolveFolder(const std::string& core_text) {
  std::string text = Trim(core_text);
  if (text.empty() || text[0] == '/' || text[0] == '\\') return text;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return text;
  std::string base = sysint::CorePath(home);
  // Appending "/" only when it is missing keeps a HOME of "/home/u/" from producing a double
  // slash.
  if (!EndsWith(base, "/")) base += "/";
  return base + text;
}

void SettingsWindow::Save() {
  const std::string language = ui_.language_box->currentData().toString().toStdString();
  // Only a changed language is written and announced. The same check on the archive below avoids a
  // needless write.
  if (language != services_.settings.Language()) {
    services_.settings.WriteLanguage(language);
    services_.notifier.Show(G("界面语言在下次启动时生效。"), {}, MsgIcon::None);
  }
  // The archive name is resolved like the folder. An empty box stays empty and is written as "no
  // archive".
  const std::string warc = ResolveFolder(ToGbk(ui_.warc_box->text()));
  if (warc != services_.settings.WarcFile()) services_.settings.WriteWarcFile(warc);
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
