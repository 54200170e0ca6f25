// The window of sitepreview, dialog 1000 "澄岚整站下载器-网站调试": the port, the
// service state and the served folder, and four buttons. Its layout is given in dialog
// units and turned into pixels with the dialog font's metrics, so that the proportions
// hold whatever font the machine has.
#pragma once

#include <QDialog>
#include <QRect>
#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "base/notifier.h"
#include "community/stats_client.h"
#include "previewapp/preview_app.h"
#include "sysint/browser_watch.h"
#include "sysint/registry.h"

class QCheckBox;
class QFont;
class QGroupBox;
class QLabel;
class QPushButton;

namespace sg::previewapp {

// The dialog's controls, found once when the dialog is made; the comment after each
// member is its object name (the control's number in dialog 1000).
struct PreviewControls {
  QLabel* welcome_label;            // 1009
  QGroupBox* server_group;          // 1002 "网站服务器"
  QLabel* port_caption;             // 1011 "服务端口:"
  QLabel* port_label;               // 1010
  QLabel* state_caption;            // 1004 "当前服务状态:"
  QLabel* state_label;              // 1007
  QLabel* folder_caption;           // 1005 "当前服务路径:"
  QLabel* folder_label;             // 1006
  QPushButton* open_site_button;    // 1008 "打开网站"
  QPushButton* open_folder_button;  // 1001 "打开目录"
  QPushButton* home_page_button;    // 1012 "官方网站"
  QPushButton* report_button;       // 1003 "提交问题"
  QCheckBox* offline_box;           // "offline" "离线浏览": serve the copy only, fetch nothing
};

// Finds every control of the dialog below dialog; throws sg::ui::MissingControl naming
// the first one that is missing or of another kind.
PreviewControls ResolvePreviewControls(const QWidget* dialog);

// Starts another program from an argument vector, without waiting; true when it started.
using Opener = std::function<bool(const std::vector<std::string>&)>;

struct PreviewDialogParts {
  PreviewApp& app;
  Notifier& notifier;        // the start-up failures, the feedback answers, the closing question
  PreviewAppOptions options;
  // Starts a program (the folder's opener, the browser); empty: the real start, with
  // the browser chosen and watched as the main window does it.
  Opener open = {};
  // Outside addresses (UTF-8); empty: the button is disabled, or there is no question.
  std::string home_page = {};
  std::string donation_page = {};
  std::string contact = {};  // named in the feedback's failure message when set
  // The feedback form's server (a host, as the main program's setting); empty: a sent
  // form says that it could not be delivered.
  std::string stats_server = {};
  community::Fetch fetch = {};  // empty: the program's fetcher
};

// Dialog units -> pixels with the font's dialog base units: x * width / 4, y * height / 8,
// where width is the font's average character width (its A-Z and a-z rounded) and
// height its line height.
struct DialogUnits {
  int base_x = 0;
  int base_y = 0;
  QRect ToPixels(int x, int y, int w, int h) const;
  static DialogUnits Of(const QFont& font);
};

// The dialog's font: "微软雅黑" 10 points, with CJK faces that Linux has behind it.
QFont DialogFont();

class PreviewDialog : public QDialog {
 public:
  explicit PreviewDialog(PreviewDialogParts parts, QWidget* parent = nullptr);
  ~PreviewDialog() override;

  // Serves the folder and opens the browser on it; false after the failure has been
  // shown (the program then ends without showing the dialog).
  bool Start();

  const PreviewControls& Controls() const { return ui_; }
  const DialogUnits& Units() const { return units_; }
  // The address the dialog serves: "http://127.0.0.1:PORT/" with the port in use.
  std::string SiteAddress() const;

  void OpenSite();
  void OpenFolder();
  void OpenHomePage();
  // "提交问题": the main window's feedback form, window-modal over the dialog.
  void ReportProblem();

  // The close command: the donation question when a donation page is set, then the
  // dialog ends.
  void reject() override;

 private:
  class Launcher;
  void Open(const std::string& target);         // a path, with xdg-open
  void OpenAddress(const std::string& address);  // in the browser
  void FitTexts();
  void FitGroupTitle();

  PreviewDialogParts parts_;
  sysint::FileRegistry registry_{""};
  std::unique_ptr<Launcher> launcher_;
  DialogUnits units_;
  PreviewControls ui_{};
};

// The program's message boxes, shown on the UI thread (the dialog program calls it
// there only).
class BoxNotifier : public Notifier {
 public:
  using Notifier::Show;
  MsgAnswer Show(const Message& message) override;
};

// The closing question (GBK).
std::string DonationQuestion();

// Runs the dialog program: the start-up checks, then the dialog until it is closed.
// Returns the exit status. The QApplication must exist.
int RunDialog(PreviewDialogParts parts);

}  // namespace sg::previewapp
