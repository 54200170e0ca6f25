#include "previewapp/preview_dialog.h"

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStringList>
#include <algorithm>

#include "base/fs.h"
#include "base/text.h"
#include "lang/language.h"
#include "ui/about_window.h"
#include "ui/required_control.h"

namespace sg::previewapp {

namespace {

// A text of the dialog, in the language in use.
QString Q(const char* utf8) { return lang::Text(utf8); }

enum class Kind { Centred, Right, Text, Group, Button };

struct DialogControl {
  int number;
  Kind kind;
  const char* text;  // UTF-8
  int x, y, w, h;    // dialog units
};

// Dialog 1000, 192 x 117 dialog units.
constexpr int kDialogWidth = 192;
constexpr int kDialogHeight = 117;

const DialogControl kControls[] = {
    {1009, Kind::Centred, "欢迎使用澄岚整站下载器", 9, 6, 174, 18},
    {1002, Kind::Group, "网站服务器", 3, 30, 177, 48},
    {1011, Kind::Right, "服务端口:", 12, 39, 39, 9},
    {1010, Kind::Text, "", 60, 39, 108, 9},
    {1004, Kind::Text, "当前服务状态:", 18, 51, 39, 9},
    {1007, Kind::Text, "", 60, 51, 108, 9},
    {1005, Kind::Text, "当前服务路径:", 18, 66, 39, 9},
    {1006, Kind::Text, "", 60, 66, 108, 9},
    {1008, Kind::Button, "打开网站", 33, 81, 54, 18},
    {1001, Kind::Button, "打开目录", 96, 81, 54, 18},
    {1012, Kind::Button, " 官方网站", 126, 105, 31, 10},
    {1003, Kind::Button, "提交问题", 159, 105, 31, 10},
};

QString FromGbk(const std::string& gbk) { return QString::fromStdString(GbkToUtf8(gbk)).replace("\r\n", "\n"); }

}  // namespace

PreviewControls ResolvePreviewControls(const QWidget* d) {
  using ui::Require;
  return PreviewControls{
      .welcome_label = Require<QLabel>(d, "1009"),
      .server_group = Require<QGroupBox>(d, "1002"),
      .port_caption = Require<QLabel>(d, "1011"),
      .port_label = Require<QLabel>(d, "1010"),
      .state_caption = Require<QLabel>(d, "1004"),
      .state_label = Require<QLabel>(d, "1007"),
      .folder_caption = Require<QLabel>(d, "1005"),
      .folder_label = Require<QLabel>(d, "1006"),
      .open_site_button = Require<QPushButton>(d, "1008"),
      .open_folder_button = Require<QPushButton>(d, "1001"),
      .home_page_button = Require<QPushButton>(d, "1012"),
      .report_button = Require<QPushButton>(d, "1003"),
      .offline_box = Require<QCheckBox>(d, "offline"),
  };
}

QRect DialogUnits::ToPixels(int x, int y, int w, int h) const {
  auto px = [](int units, int base, int div) { return (units * base + div / 2) / div; };
  return {px(x, base_x, 4), px(y, base_y, 8), px(w, base_x, 4), px(h, base_y, 8)};
}

DialogUnits DialogUnits::Of(const QFont& font) {
  QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  units.base_x = (letters / 26 + 1) / 2;
  units.base_y = metrics.height();
  return units;
}

QFont DialogFont() {
  QFont font;
  font.setFamilies({QString::fromUtf8("微软雅黑"), "Microsoft YaHei", "WenQuanYi Micro Hei", "Noto Sans CJK SC", "Droid Sans Fallback"});
  font.setPointSize(10);
  return font;
}

std::string DonationQuestion() {
  return G("哪怕捐助一元，也发至内心的感谢您。澄岚整站下载的未来离不开你。\r\n\r\n你是否需要捐助？");
}

// The main window's browser launch; a test's opener takes the place of the real start.
class PreviewDialog::Launcher : public sysint::WatchedBrowserLauncher {
 public:
  Launcher(const sysint::Registry& registry, FailureHook on_failure, Opener open)
      : WatchedBrowserLauncher(registry, std::move(on_failure)), open_(std::move(open)) {}
  bool Spawn(const std::vector<std::string>& argv) override {
    return open_ ? open_(argv) : WatchedBrowserLauncher::Spawn(argv);
  }

 private:
  Opener open_;
};

PreviewDialog::PreviewDialog(PreviewDialogParts parts, QWidget* parent)
    : QDialog(parent), parts_(std::move(parts)) {
  setObjectName("1000");
  setWindowTitle(Q("澄岚整站下载器-网站调试"));
  setFont(DialogFont());
  units_ = DialogUnits::Of(font());
  setFixedSize(units_.ToPixels(0, 0, kDialogWidth, kDialogHeight).size());

  for (const DialogControl& c : kControls) {
    QWidget* widget = nullptr;
    switch (c.kind) {
      case Kind::Group:
        widget = new QGroupBox(Q(c.text), this);
        break;
      case Kind::Button:
        widget = new QPushButton(Q(c.text), this);
        break;
      case Kind::Centred:
      case Kind::Right:
      case Kind::Text: {
        auto* label = new QLabel(Q(c.text), this);
        Qt::Alignment align = c.kind == Kind::Centred ? Qt::AlignHCenter : c.kind == Kind::Right ? Qt::AlignRight : Qt::AlignLeft;
        label->setAlignment(align | Qt::AlignVCenter);
        widget = label;
        break;
      }
    }
    widget->setObjectName(QString::number(c.number));
    // The table places every control in the dialog, the group box's included.
    widget->setGeometry(units_.ToPixels(c.x, c.y, c.w, c.h));
  }
  // The free corner left of the two small buttons holds the offline switch: it starts as
  // --offline says and switches the running server.
  auto* offline = new QCheckBox(Q("离线浏览"), this);
  offline->setObjectName("offline");
  offline->setGeometry(units_.ToPixels(6, 104, 90, 12));
  offline->setChecked(parts_.options.offline);
  offline->setToolTip(Q("只浏览已下载的文件，不从原网站下载缺少的文件"));
  ui_ = ResolvePreviewControls(this);
  ui_.server_group->lower();
  FitTexts();
  FitGroupTitle();
  ui_.home_page_button->setEnabled(!parts_.home_page.empty());
  // A browser that could not be started is said with the address; the hook may run on
  // the launcher's watching thread, so the box is posted to this dialog's thread.
  launcher_ = std::make_unique<Launcher>(
      registry_,
      [this](const std::string& address) {
        QMetaObject::invokeMethod(
            this,
            [this, address] { parts_.notifier.Show(sysint::BrowserFailedText(address), {}, MsgIcon::Warning); },
            Qt::QueuedConnection);
      },
      parts_.open);
  // The folder can be longer than its field: it is shortened in the middle, and the
  // whole path is in the tooltip.
  const QString folder = QString::fromStdString(fs::NativePath(parts_.options.root));
  QLabel* path = ui_.folder_label;
  path->setText(path->fontMetrics().elidedText(folder, Qt::ElideMiddle, path->width()));
  path->setToolTip(folder);

  connect(ui_.offline_box, &QCheckBox::toggled, this, [this](bool on) {
    parts_.options.offline = on;
    parts_.app.SetOffline(on);
  });
  connect(ui_.open_site_button, &QPushButton::clicked, this, [this] { OpenSite(); });
  connect(ui_.open_folder_button, &QPushButton::clicked, this, [this] { OpenFolder(); });
  connect(ui_.home_page_button, &QPushButton::clicked, this, [this] { OpenHomePage(); });
  connect(ui_.report_button, &QPushButton::clicked, this, [this] { ReportProblem(); });
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
}

void PreviewDialog::FitTexts() {
  // Dialog units follow the width of Latin letters, and Chinese captions are wider than
  // that: a caption that does not fit its field grows to the left (its right edge stays
  // where the table puts it), a small button's caption gets a smaller font.
  const QList<QWidget*> controls = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  for (QWidget* w : controls) {
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
      const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 2;
      if (needed <= label->width()) continue;
      QRect r = label->geometry();
      r.setLeft(std::max(units_.ToPixels(6, 0, 0, 0).x(), r.right() + 1 - needed));
      label->setGeometry(r);
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      QFont f = button->font();
      while (f.pointSize() > 6) {
        QFontMetrics m(f);
        if (m.horizontalAdvance(button->text()) + 6 <= button->width() && m.height() <= button->height()) break;
        f.setPointSize(f.pointSize() - 1);
      }
      button->setFont(f);
    }
  }
}

PreviewDialog::~PreviewDialog() {
  // The watcher is stopped before the dialog it posts to goes.
  launcher_.reset();
}

void PreviewDialog::FitGroupTitle() {
  // The group's title takes a line of the dialog's font at the group's top; the table's
  // first row would sit on it. The group grows upwards (its bottom stays) until its title
  // clears the row, but not over the welcome line.
  QGroupBox* group = ui_.server_group;
  const int title_bottom = group->y() + group->fontMetrics().height() + 2;
  const int row_top = ui_.port_caption->y();
  if (title_bottom <= row_top) return;
  QRect r = group->geometry();
  const int highest = ui_.welcome_label->geometry().bottom() + 1;
  r.setTop(std::max(highest, r.top() - (title_bottom - row_top)));
  group->setGeometry(r);
}

bool PreviewDialog::Start() {
  if (!parts_.app.Start(parts_.options)) return false;
  ui_.port_label->setText(QString::number(parts_.app.Port()));
  ui_.state_label->setText(Q("已启动"));
  OpenSite();
  return true;
}

std::string PreviewDialog::SiteAddress() const {
  return "http://127.0.0.1:" + std::to_string(parts_.app.Port()) + "/";
}

void PreviewDialog::OpenAddress(const std::string& address) { sysint::OpenInInternetExplorer(address, *launcher_); }

void PreviewDialog::Open(const std::string& target) {
  std::vector<std::string> argv{"xdg-open", target};
  if (parts_.open) {
    parts_.open(argv);
    return;
  }
  // An argument vector, never a shell command line: the folder name is passed as it is.
  QStringList args;
  for (std::size_t i = 1; i < argv.size(); ++i) args << QString::fromStdString(argv[i]);
  QProcess::startDetached(QString::fromStdString(argv[0]), args);
}

void PreviewDialog::OpenSite() { OpenAddress(SiteAddress()); }

void PreviewDialog::OpenFolder() { Open(fs::NativePath(parts_.options.root)); }

void PreviewDialog::OpenHomePage() {
  if (!parts_.home_page.empty()) OpenAddress(parts_.home_page);
}

void PreviewDialog::ReportProblem() {
  if (!parts_.fetch) parts_.fetch = community::DefaultFetch(5);
  auto* form = new ui::AboutWindow(parts_.notifier, community::StatsBase(parts_.stats_server),
                                   Utf8ToGbk(parts_.contact),
                                   parts_.fetch, this);
  form->setAttribute(Qt::WA_DeleteOnClose);
  form->open();
}

void PreviewDialog::reject() {
  // Without a donation page there is nothing to offer: the dialog ends without asking,
  // as the main window does.
  if (!parts_.donation_page.empty()) {
    MsgAnswer answer = parts_.notifier.Show(DonationQuestion(), G("捐助"), MsgIcon::Question, MsgButtons::YesNo);
    if (answer == MsgAnswer::Yes) OpenAddress(parts_.donation_page);
  }
  QDialog::reject();
}

MsgAnswer BoxNotifier::Show(const Message& message) {
  QMessageBox box;
  switch (message.icon) {
    case MsgIcon::None: box.setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
  }
  switch (message.buttons) {
    case MsgButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  box.setWindowTitle(lang::Message(FromGbk(message.caption.empty() ? DefaultCaption() : message.caption)));
  box.setText(lang::Message(FromGbk(message.text)));
  box.setWindowModality(Qt::ApplicationModal);
  switch (box.exec()) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    case QMessageBox::Ok: return MsgAnswer::Ok;
    case QMessageBox::No: return MsgAnswer::No;
    default: break;
  }
  // Closed with Escape or the title bar: the cautious answer.
  return message.buttons == MsgButtons::YesNo ? MsgAnswer::No
         : message.buttons == MsgButtons::OkCancel ? MsgAnswer::Cancel : MsgAnswer::Ok;
}

int RunDialog(PreviewDialogParts parts) {
  PreviewApp& app = parts.app;
  PreviewDialog dialog(std::move(parts));
  if (!dialog.Start()) return 1;
  dialog.exec();
  app.Stop();
  return 0;
}

}  // namespace sg::previewapp
