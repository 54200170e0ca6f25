#include "ui/about_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/options.h"
#include "base/text.h"
#include "ui/qt_text.h"

namespace sg::ui {

namespace {

// Public template sites, for the box under the feedback form.
const char* kTemplateSites =
    "https://html5up.net/\n"
    "https://templated.co/\n"
    "https://startbootstrap.com/\n"
    "https://www.free-css.com/\n"
    "https://bootstrapmade.com/\n";

}  // namespace

AboutWindow::AboutWindow(Notifier& notifier, std::string stats_base, std::string contact, community::Fetch fetch,
                         QWidget* parent)
    : QDialog(parent), notifier_(notifier), stats_base_(std::move(stats_base)), contact_(std::move(contact)),
      fetch_(std::move(fetch)) {
  setObjectName("关于窗口");
  setWindowTitle(Lit("关于澄岚"));
  setFixedSize(406, 287);

  QGroupBox* group = ui_.feedback_group = new QGroupBox(Lit("问题反馈"), this);
  group->setObjectName("分组框1");
  group->setGeometry(8, 8, 390, 150);
  ui_.mail_label = new QLabel(Lit("您的邮件地址:"), group);
  ui_.mail_label->setObjectName("标签1");
  ui_.mail_label->setGeometry(10, 22, 90, 24);
  ui_.mail_box = new QLineEdit(group);
  ui_.mail_box->setObjectName("编辑框1");
  ui_.mail_box->setGeometry(100, 22, 280, 24);
  ui_.message_box = new QPlainTextEdit(group);
  ui_.message_box->setObjectName("编辑框2");
  ui_.message_box->setGeometry(10, 52, 300, 90);
  ui_.submit_button = new QPushButton(Lit("提交"), group);
  ui_.submit_button->setObjectName("按钮1");
  ui_.submit_button->setGeometry(318, 110, 62, 32);
  connect(ui_.submit_button, &QPushButton::clicked, this, [this] { Submit(); });
  // The build's version above "提交", so that a report can name it; the main window's
  // caption keeps its own.
  auto* version = new QLabel(Lit("版本 ") + QString::fromLatin1(ProgramVersion()), group);
  version->setAlignment(Qt::AlignCenter);
  version->setGeometry(318, 76, 62, 24);

  ui_.sites_label = new QLabel(Lit("推荐几个模板资源网站 (收费的,不过预览下就到手了)"), this);
  ui_.sites_label->setObjectName("标签2");
  ui_.sites_label->setGeometry(10, 164, 388, 22);
  ui_.sites_box = new QPlainTextEdit(QString::fromUtf8(kTemplateSites), this);
  ui_.sites_box->setObjectName("编辑框3");
  ui_.sites_box->setReadOnly(true);
  ui_.sites_box->setGeometry(10, 188, 388, 90);
}

void AboutWindow::Submit() {
  QPushButton* submit = ui_.submit_button;
  QLineEdit* mail = ui_.mail_box;
  QPlainTextEdit* text = ui_.message_box;
  submit->setEnabled(false);
  // The request waits on this thread, as the form is meant to: the answer decides
  // whether the window closes.
  community::FeedbackOutcome outcome =
      community::SubmitFeedback(stats_base_, ToGbk(mail->text()), ToGbk(text->toPlainText()), fetch_);
  switch (outcome) {
    case community::FeedbackOutcome::NeedMail:
      mail->setFocus();
      submit->setEnabled(true);
      return;
    case community::FeedbackOutcome::NeedText:
      text->setFocus();
      submit->setEnabled(true);
      return;
    case community::FeedbackOutcome::Accepted:
      notifier_.Show(G("提交成功！我会尽快和你取得联系。"), {}, MsgIcon::None);
      accept();
      return;
    case community::FeedbackOutcome::Failed:
      notifier_.Show(community::FeedbackFailureText(contact_), {}, MsgIcon::None);
      submit->setEnabled(true);  // the text is still there; the user may try again later
      return;
  }
}

}  // namespace sg::ui
