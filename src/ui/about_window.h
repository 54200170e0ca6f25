// "关于澄岚": the feedback form ("问题反馈": e-mail box, message box, "提交") and a box
// of template sites worth a look.
#pragma once

#include <QDialog>
#include <string>

#include "base/notifier.h"
#include "community/stats_client.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace sg::ui {

// The about window's controls, kept as they are made; the comment after each member is
// its object name.
struct AboutControls {
  QGroupBox* feedback_group;   // 分组框1 "问题反馈"
  QLabel* mail_label;          // 标签1
  QLineEdit* mail_box;         // 编辑框1
  QPlainTextEdit* message_box; // 编辑框2
  QPushButton* submit_button;  // 按钮1 "提交"
  QLabel* sites_label;         // 标签2
  QPlainTextEdit* sites_box;   // 编辑框3
};

class AboutWindow : public QDialog {
 public:
  AboutWindow(Notifier& notifier, std::string stats_base, std::string contact, community::Fetch fetch,
              QWidget* parent = nullptr);

  // "提交": disabled at once; an empty box takes the focus and nothing is sent; the
  // answer "1" thanks the user and closes the window; any other answer explains, and
  // the button can be pressed again.
  void Submit();

  const AboutControls& Controls() const { return ui_; }

 private:
  Notifier& notifier_;
  std::string stats_base_;
  std::string contact_;
  community::Fetch fetch_;
  AboutControls ui_{};
};

}  // namespace sg::ui
