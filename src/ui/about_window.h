// "关于澄岚": the feedback form ("问题反馈": e-mail box, message box, "提交") and a box
// of template sites worth a look.
#pragma once

#include <QDialog>
#include <string>

#include "base/notifier.h"
#include "community/stats_client.h"

namespace sg::ui {

class AboutWindow : public QDialog {
 public:
  AboutWindow(Notifier& notifier, std::string stats_base, std::string contact, community::Fetch fetch,
              QWidget* parent = nullptr);

  // "提交": disabled at once; an empty box takes the focus and nothing is sent; the
  // answer "1" thanks the user and closes the window; any other answer explains and
  // leaves the button disabled until the window is opened again.
  void Submit();

 private:
  Notifier& notifier_;
  std::string stats_base_;
  std::string contact_;
  community::Fetch fetch_;
};

}  // namespace sg::ui
