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

#include "base/notifier.h"
#include "previewapp/preview_app.h"

class QFont;

namespace sg::previewapp {

// Starts another program from an argument vector, without waiting; true when it started.
using Opener = std::function<bool(const std::vector<std::string>&)>;

struct PreviewDialogParts {
  PreviewApp& app;
  Notifier& notifier;        // the start-up failures, the 提交问题 message, the closing question
  PreviewAppOptions options;
  Opener open = {};          // empty: a detached QProcess
  // Outside addresses (UTF-8); empty: the button opens nothing.
  std::string home_page = {};
  std::string donation_page = {};
  std::string contact = {};  // shown in the 提交问题 message when set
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

  // Serves the folder and opens the browser on it; false after the failure has been
  // shown (the program then ends without showing the dialog).
  bool Start();

  template <class T = QWidget>
  T* Control(int number) const {
    return findChild<T*>(QString::number(number));
  }
  const DialogUnits& Units() const { return units_; }
  // The address the dialog serves: "http://127.0.0.1:PORT/" with the port in use.
  std::string SiteAddress() const;

  void OpenSite();
  void OpenFolder();
  void OpenHomePage();
  void ReportProblem();

 public:
  // The close command: the donation question, then the dialog ends.
  void reject() override;

 private:
  void Open(const std::string& address_or_path);
  void FitTexts();

  PreviewDialogParts parts_;
  DialogUnits units_;
};

// The program's message boxes, shown on the UI thread (the dialog program calls it
// there only).
class BoxNotifier : public Notifier {
 public:
  using Notifier::Show;
  MsgAnswer Show(const Message& message) override;
};

// The closing question and the 提交问题 message (GBK).
std::string DonationQuestion();
std::string ReportProblemMessage(const std::string& contact_utf8);

// Runs the dialog program: the start-up checks, then the dialog until it is closed.
// Returns the exit status. The QApplication must exist.
int RunDialog(PreviewDialogParts parts);

}  // namespace sg::previewapp
