#include "ui/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontInfo>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <climits>

#include "base/fs.h"
#include "base/text.h"
#include "net/request_target.h"
#include "preview/request.h"
#include "sysint/process.h"
#include "lang/language.h"
#include "ui/control_table.h"
#include "ui/crawl_session.h"
#include "ui/crawl_window.h"
#include "ui/qt_text.h"
#include "ui/required_control.h"
#include "ui/settings_window.h"
#include "ui/window_rules.h"

namespace sg::ui {

// The proxy's threads report through this; the window detaches it before it goes, so a
// late report finds nobody instead of a destroyed window.
struct MainWindow::CounterRelay {
  std::mutex mutex;
  MainWindow* window = nullptr;
};

namespace {

// What the announcement panel shows: a text of our own, nothing fetched from outside.
const char* kAnnouncement =
    "<h3>澄岚整站下载工具</h3>"
    "<p>把整个网站复制到本机的一个文件夹里，以后不上网也能浏览，也能放到自己的服务器上。</p>"
    "<p><b>现在开始</b>（浏览下载）：程序把浏览器的代理指向自己，你在浏览器里看过的每一个页面、"
    "图片、样式和脚本都会被保存，结果和你看到的一样。看完后点“完成下载”。</p>"
    "<p><b>整站下载</b>：程序自己从一个网址出发，分析页面里的链接，把同一网站的所有页面都下载下来，"
    "不需要浏览器。用AJAX或Flash加载的内容无法这样下载。</p>"
    "<p>“浏览本地网站”通过本机的预览服务器打开已下载的网站。</p>";

struct Balloon {
  QPushButton* MainControls::*button;
  const char* title;
  const char* text;
};

const Balloon kBalloons[] = {
    {&MainControls::open_site_folder_button, "打开下载的目录", "查看已下载的文件"},
    {&MainControls::browse_local_button, "浏览已下载结果",
     "如果你浏览的页面没有下载程序也会自动帮您分析，并下载好,最后给您结果\r\n。简单的说使用些功能也可以进行下载。"},
    {&MainControls::crawl_button, "分析所有页面",
     "如果很多页面需要下载，使用此功能会自动分析并下载所有页面。\r\n但如果网站使用AJAX技术，或Flash加载的资源无法下载。"},
};

// The side panel is as narrow as the strip left on the screen, and a caption that does
// not fit beside its tick would be cut: its font shrinks until the whole caption fits.
void FitCaption(QCheckBox* box) {
  QFont font = box->font();
  int size = QFontInfo(font).pixelSize();
  while (size > 9 && box->sizeHint().width() > box->width()) {
    font.setPixelSize(--size);
    box->setFont(font);
  }
}

}  // namespace

MainControls ResolveMainControls(const QWidget* w) {
  return MainControls{
      .welcome_label = Require<QLabel>(w, "透明标签1"),
      .method_label = Require<QLabel>(w, "标签9"),
      .popularity_label = Require<QLabel>(w, "标签8"),
      .address_label = Require<QLabel>(w, "标签1"),
      .address_box = Require<QLineEdit>(w, "编辑框1"),
      .settings_button = Require<QPushButton>(w, "按钮2"),
      .page_parameters_box = Require<QCheckBox>(w, "选择框1"),
      .gzip_box = Require<QCheckBox>(w, "选择框2"),
      .this_domain_box = Require<QCheckBox>(w, "选择框3"),
      .https_box = Require<QCheckBox>(w, "选择框6"),
      .chat_button = Require<QPushButton>(w, "按钮19"),
      .start_button = Require<QPushButton>(w, "按钮1"),
      .suggest_button = Require<QPushButton>(w, "按钮10"),
      .close_panel_button = Require<QPushButton>(w, "按钮8"),
      .maker_page_view = Require<QTextBrowser>(w, "超文本浏览框2"),
      .announcement_frame = Require<QFrame>(w, "外形框1"),
      .announcement_view = Require<QTextBrowser>(w, "超文本浏览框1"),
      .close_announcement_button = Require<QPushButton>(w, "按钮11"),
      .capture_tabs = Require<QTabWidget>(w, "选择夹1"),
      .capture_decoration = Require<QFrame>(w, "外形框2"),
      .proxy_group = Require<QGroupBox>(w, "分组框1"),
      .proxy_title_label = Require<QLabel>(w, "标签3"),
      .proxy_hint_label = Require<QLabel>(w, "标签5"),
      .proxy_port_label = Require<QLabel>(w, "标签6"),
      .capture_hint_label = Require<QLabel>(w, "标签2"),
      .copy_group = Require<QGroupBox>(w, "分组框3"),
      .open_site_folder_button = Require<QPushButton>(w, "按钮7"),
      .browse_local_button = Require<QPushButton>(w, "按钮12"),
      .online_browse_box = Require<QCheckBox>(w, "选择框5"),
      .crawl_button = Require<QPushButton>(w, "按钮6"),
      .finish_button = Require<QPushButton>(w, "按钮5"),
      .check_timer = Require<QTimer>(w, "时钟2"),
      .absolute_path_label = Require<QLabel>(w, "标签4"),
      .view_pages_button = Require<QPushButton>(w, "按钮3"),
      .open_save_folder_button = Require<QPushButton>(w, "按钮9"),
      .chat_tabs = Require<QTabWidget>(w, "选择夹2"),
      .chat_log = Require<QTextEdit>(w, "超级编辑框1"),
      .chat_name_label = Require<QLabel>(w, "标签12"),
      .chat_input = Require<QLineEdit>(w, "编辑框2"),
      .chat_send_button = Require<QPushButton>(w, "按钮17"),
      .keep_alive_timer = Require<QTimer>(w, "时钟1"),
      .download_list = Require<QTreeWidget>(w, "超级列表框2"),
      .list_loading_label = Require<QLabel>(w, "标签7"),
      .list_previous_button = Require<QPushButton>(w, "按钮14"),
      .list_next_button = Require<QPushButton>(w, "按钮15"),
      .side_bar = Require<QFrame>(w, "外形框4"),
      .side_panel = Require<QFrame>(w, "外形框3"),
      .side_browse_button = Require<QPushButton>(w, "按钮13"),
      .side_open_folder_button = Require<QPushButton>(w, "按钮4"),
      .side_restore_button = Require<QPushButton>(w, "按钮16"),
      .side_crawl_button = Require<QPushButton>(w, "按钮18"),
      .side_count_caption = Require<QLabel>(w, "标签11"),
      .side_count_label = Require<QLabel>(w, "标签10"),
      .side_online_browse_box = Require<QCheckBox>(w, "选择框4"),
  };
}

MainWindow::MainWindow(MainWindowParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)), shell_(parts_.state, parts_.services, parts_.proxy, parts_.preview),
      counter_relay_(std::make_shared<CounterRelay>()) {
  setObjectName("主窗口");
  setWindowTitle(Lit("澄岚整站下载工具V7.6"));
  setGeometry(kTemplateGeometry);
  BuildControls(this);
  ui_ = ResolveMainControls(this);
  FitCaption(ui_.side_online_browse_box);
  // A window of fixed size offers no maximise button.
  setWindowFlag(Qt::WindowMaximizeButtonHint, false);
  // The capture panel's close button lies over the panel.
  ui_.close_panel_button->raise();
  ui_.chat_name_label->installEventFilter(this);
  proxy_hint_ = ui_.proxy_hint_label->text();
  ShowAnnouncement();
  CommunityParts community = parts_.community.value_or(
      CommunityParts{shell::CommunitySettings{"", 4161, 4162, "", ""}, {}});
  community_ = std::make_unique<CommunityPanel>(*this, parts_.services.notifier, std::move(community));
  shell_.chat_leave = [this] { community_->Leave(); };
  if (!parts_.capture_options.report_site) {
    // Called on the capture start thread; the report itself runs on a thread of its own.
    parts_.capture_options.report_site = [this](const shell::SiteValues& site) { community_->ReportSite(site.host); };
  }
  capture_ = std::make_unique<shell::CaptureController>(parts_.state, parts_.services, shell_, parts_.proxy, *this,
                                                        parts_.capture_options);
  counter_relay_->window = this;
  Wire();
}

MainWindow::~MainWindow() {
  // The crawl windows go first (they read this window's address box), then the crawl.
  if (crawl_) {
    for (CrawlWindow* w : crawl_->Windows()) {
      QObject::disconnect(w, nullptr, this, nullptr);  // no always-on-top change while this window goes
      delete w;
    }
    crawl_->Shutdown();
  }
  {
    std::lock_guard lock(counter_relay_->mutex);
    counter_relay_->window = nullptr;
  }
  Destroy();
  // The capture start may still run; it is waited for before the shell goes.
  capture_.reset();
  if (strip_ && strip_->parent() != this) delete strip_;
}

std::function<void(std::uint32_t)> MainWindow::CounterHook() {
  return [relay = counter_relay_](std::uint32_t count) {
    std::lock_guard lock(relay->mutex);
    if (!relay->window) return;
    MainWindow* w = relay->window;
    QMetaObject::invokeMethod(
        w, [w, count] { w->ui_.side_count_label->setText(QString::number(count)); }, Qt::QueuedConnection);
  };
}

void MainWindow::OnUiThread(std::function<void()> action) {
  if (QThread::currentThread() == thread()) {
    action();
    return;
  }
  // A capture start thread (or another worker): the change is queued for the UI thread;
  // with this window as the context, a window that is gone drops it.
  QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void MainWindow::Start() {
  std::string box = ToGbk(ui_.address_box->text());
  shell_.Start(box);
  ui_.announcement_frame->move(48, 41);
  // The skin is the application style, chosen before the window exists. The controls
  // sit at fixed places, so the window has a fixed size (no maximising); docking
  // changes that size, and the window manager is held to it as well.
  setFixedSize(kWindowWidth, kWindowHeight);
  ui_.capture_tabs->move(16, 16);
  if (parts_.proxy.Port() != 8888) {
    QLabel* label = ui_.proxy_port_label;
    label->setText(label->text().replace("8888", QString::number(parts_.proxy.Port())));
  }
  ui_.address_box->setText(FromGbk(box));
  ui_.https_box->setChecked(parts_.services.settings.RecordHttps());
  // The shell joins its preparing thread before this window goes, so the window is
  // still there when the callback runs; the box itself changes on the UI thread.
  shell_.PrepareInBackground(box, [this](const std::string& prepared) {
    QMetaObject::invokeMethod(
        this, [this, text = FromGbk(prepared)] { ui_.address_box->setText(text); },
        Qt::QueuedConnection);
  });
  shell_.donation_page = parts_.donation_page;
  AttachTooltips();
  community_->LoadList(parts_.state.download_list_page);
}

void MainWindow::ShowAnnouncement() { ui_.announcement_view->setHtml(lang::Text(kAnnouncement)); }

void MainWindow::AttachTooltips() {
  for (const Balloon& b : kBalloons) {
    QString text = Lit(b.text).toHtmlEscaped().replace('\n', "<br>");
    int max_width = static_cast<int>(G(b.text).size()) * 6;
    (ui_.*b.button)->setToolTip(QString("<table width=\"%1\"><tr><td><b>%2</b><br>%3</td></tr></table>")
                                    .arg(std::min(max_width, 420))
                                    .arg(Lit(b.title).toHtmlEscaped(), text));
  }
}

void MainWindow::Wire() {
  auto clicked = [this](QPushButton* button, auto action) { connect(button, &QPushButton::clicked, this, action); };
  clicked(ui_.start_button, [this] { StartClicked(); });
  clicked(ui_.finish_button, [this] { capture_->FinishCapture(); });
  clicked(ui_.close_panel_button, [this] { CloseCapturePanel(); });
  clicked(ui_.settings_button, [this] { OpenSettings(); });
  clicked(ui_.chat_button, [this] { ToggleChatPanel(); });
  clicked(ui_.close_announcement_button, [this] { ui_.announcement_frame->hide(); });
  clicked(ui_.open_site_folder_button, [this] { OpenFolder(parts_.state.Site().folder); });
  clicked(ui_.side_open_folder_button, [this] { OpenFolder(parts_.state.Site().folder); });
  clicked(ui_.open_save_folder_button,
          [this] { OpenFolder(parts_.state.SaveFolder() + "\\" + parts_.state.Site().host + "\\"); });
  clicked(ui_.browse_local_button, [this] { BrowseLocalCopy(); });
  clicked(ui_.side_browse_button, [this] { BrowseLocalCopy(); });
  clicked(ui_.view_pages_button, [this] { BrowseLocalCopy(); });
  clicked(ui_.side_restore_button, [this] { LeaveDocked(); });
  clicked(ui_.list_previous_button, [this] { TurnPage(-1); });
  clicked(ui_.list_next_button, [this] { TurnPage(1); });
  clicked(ui_.crawl_button, [this] { OpenCrawlWindow(true); });
  clicked(ui_.side_crawl_button, [this] { OpenCrawlWindow(false); });
  // "建议" and "发送" belong to the community panel.
  for (QCheckBox* box : {ui_.online_browse_box, ui_.side_online_browse_box})
    connect(box, &QCheckBox::clicked, this, [this](bool on) { SetOnlineBrowse(on); });
  // "捕获HTTPS" is kept for the next run as soon as the user changes it; a capture start
  // reads the box itself.
  connect(ui_.https_box, &QCheckBox::clicked, this, [this](bool on) { parts_.services.settings.WriteRecordHttps(on); });
  connect(ui_.check_timer, &QTimer::timeout, this, [this] {
    ui_.check_timer->stop();
    capture_->CheckTick();
  });
  // "其它人正在下载" shows the current page afresh each time it is opened.
  connect(ui_.chat_tabs, &QTabWidget::currentChanged, this, [this](int page) {
    if (page == 1) community_->LoadList(parts_.state.download_list_page);
  });
  connect(ui_.download_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
    // The browser gets the address as it goes on the wire (ASCII), never GBK bytes.
    if (item) parts_.services.OpenInBrowser(WireAddressOfTyped(ToGbk(item->text(0))));
  });
}

CrawlSession& MainWindow::Crawl() {
  if (!crawl_) crawl_ = std::make_shared<CrawlSession>(parts_.services.notifier, parts_.power_off, parts_.archive);
  return *crawl_;
}

CrawlWindow* MainWindow::OpenCrawlWindow(bool modal) {
  Crawl();
  CrawlWindowParts parts{
      [this] { return ToGbk(ui_.address_box->text()); },
      [this](const std::string& address) { ui_.address_box->setText(FromGbk(address)); },
      // Store write failures go to stderr: a worker must never wait for a box while the
      // window's thread waits for the worker to stop.
      [this] { return parts_.state.MakeStoreContext(nullptr); },
      parts_.services.notifier,
  };
  auto* window = new CrawlWindow(crawl_, std::move(parts), this);
  if (modal) {
    SetTopMost(false);
    window->setWindowModality(Qt::ApplicationModal);
    connect(window, &QObject::destroyed, this, [this] { SetTopMost(true); });
  }
  window->show();
  return window;
}

void MainWindow::StartClicked() {
  shell::CaptureInputs in;
  in.only_this_domain = ui_.this_domain_box->isChecked();
  in.process_page_parameters = ui_.page_parameters_box->isChecked();
  in.gzip = ui_.gzip_box->isChecked();
  in.record_https = ui_.https_box->isChecked();
  in.address_box = ToGbk(ui_.address_box->text());
  in.chat_panel_shown = !ui_.chat_tabs->isHidden();
  in.capture_panel_shown = !ui_.capture_tabs->isHidden();
  capture_->StartCapture(in);
}

void MainWindow::ToggleChatPanel() {
  QWidget* chat = ui_.chat_tabs;
  QPushButton* button = ui_.chat_button;
  if (chat->isHidden()) {
    chat->move(30, 52);
    chat->show();
    chat->raise();
    button->setText(Lit("关闭互动"));
  } else {
    chat->hide();
    button->setText(Lit("互动"));
  }
  community_->ChatToggled();
}

void MainWindow::CloseCapturePanel() {
  ui_.close_panel_button->hide();
  ui_.capture_tabs->hide();
  capture_->CloseCapturePanel();  // proxy cleared, listener closed, start button enabled
}

void MainWindow::OpenFolder(const std::string& core_path) {
  // No site yet: there is nothing to open, and nothing is said.
  if (core_path.empty() || core_path == "\\" || core_path == "\\\\") return;
  std::vector<std::string> argv{"xdg-open", fs::NativePath(core_path)};
  if (parts_.spawn) parts_.spawn(argv);
  else sysint::SpawnDetached(argv);
}

void MainWindow::BrowseLocalCopy() {
  std::string base = parts_.preview_base ? parts_.preview_base() : std::string();
  if (base.empty()) base = "http://127.0.0.1:" + std::to_string(parts_.preview.Port()) + "/";
  std::string address = ToGbk(ui_.address_box->text());
  parts_.services.OpenInBrowser(preview::PreviewAddressOf(address, parts_.state.Site().host, base));
}

void MainWindow::SetOnlineBrowse(bool on) {
  parts_.state.online_browse = on;
  ui_.online_browse_box->setChecked(on);
  ui_.side_online_browse_box->setChecked(on);
}

void MainWindow::TurnPage(int step) {
  long long page = static_cast<long long>(parts_.state.download_list_page) + step;
  if (page < 0 || page > INT_MAX) page = 0;
  parts_.state.download_list_page = static_cast<int>(page);
  community_->LoadList(parts_.state.download_list_page);
}

void MainWindow::OpenSettings() {
  SettingsWindow settings(parts_.state, parts_.services, parts_.choose_folder, this);
  settings.exec();
}

bool MainWindow::TopMost() const {
  if (QWindow* w = windowHandle()) return w->flags().testFlag(Qt::WindowStaysOnTopHint);
  return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void MainWindow::EnterDocked() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  QWidget* side_bar = ui_.side_bar;
  const int width = this->width();
  if (!parts_.can_place_window) {
    // The compositor places windows itself: the side bar becomes a small window of its
    // own that stays on top, and the main window steps aside until it is restored.
    if (!strip_) {
      strip_ = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint);
      strip_->setObjectName("停靠条");
      strip_->setWindowTitle(windowTitle());
      strip_->resize(kDockedVisible, kDockedHeight);
    }
    QWidget* inner = ui_.side_panel;
    inner->setParent(strip_);
    inner->move(0, 5);
    inner->show();
    strip_->show();
    hide();
    docked_ = true;
    return;
  }
  QPoint at = frameGeometry().topLeft();
  for (int left : SlideLefts(at.x(), frameGeometry().width())) {
    MoveFrame({left, at.y()});
    QThread::msleep(1);
  }
  setFixedSize(width, kDockedHeight);
  side_bar->move(SideBarLeft(width, side_bar->width()), side_bar->y());
  side_bar->show();
  side_bar->raise();
  MoveFrame({DockedLeft(frameGeometry().width()), at.y()});
  SetTopMost(true);
  docked_ = true;
}

void MainWindow::MoveFrame(QPoint top_left) {
  // The window's outer edge (frame included) is what goes to the given place.
  if (QWindow* w = windowHandle()) w->setFramePosition(top_left);
  else move(top_left);
}

void MainWindow::LeaveDocked() {
  QWidget* side_bar = ui_.side_bar;
  if (strip_ && strip_->isVisible()) {
    QWidget* inner = ui_.side_panel;
    inner->setParent(side_bar);
    inner->move(55, 5);
    inner->show();
    strip_->hide();
    show();
  }
  side_bar->hide();
  setFixedSize(width(), kWindowHeight);
  SetTopMost(false);
  QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (screen) MoveFrame(CentredTopLeft(screen->geometry(), frameGeometry().size()));
  docked_ = false;
}

void MainWindow::PickUpClipboard() {
  if (!ui_.capture_tabs->isHidden()) return;  // a capture was started
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  if (auto address = AddressFromClipboard(ToGbk(clipboard->text())))
    ui_.address_box->setText(FromGbk(*address));
}

void MainWindow::CloseRequested() {
  SetTopMost(false);
  shell_.CloseRequested();
}

void MainWindow::Destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  shell_.Destroyed();
}

void MainWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  // Minimised while a capture runs (its start button is disabled): the window docks.
  // Queued, so that the state change this event reports has finished first.
  if ((windowState() & Qt::WindowMinimized) && !ui_.start_button->isEnabled())
    QMetaObject::invokeMethod(this, [this] { EnterDocked(); }, Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* e) {
  // A capture that runs would end with the window (proxy cleared, listener closed):
  // the user is asked first, as the crawl window asks about a running crawl.
  if (capture_->State() == shell::CaptureState::Capturing) {
    MsgAnswer answer = parts_.services.notifier.Show(G("正在浏览下载，关闭后将停止下载。你真的要关闭吗?"), {},
                                                     MsgIcon::Question, MsgButtons::YesNo);
    if (answer != MsgAnswer::Yes) {
      e->ignore();
      return;
    }
  }
  CloseRequested();
  e->accept();
}

void MainWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) PickUpClipboard();
  QWidget::mousePressEvent(e);
}

bool MainWindow::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) PickUpClipboard();
  return QWidget::event(e);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonRelease && watched == ui_.chat_name_label &&
      static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    parts_.services.notifier.Show(
        G("输入网址包含的字符,可以是文件扩展名(如: .JPG) 也可以是其它的(如:Proct)"), {}, MsgIcon::None);
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

// CaptureView: the capture start thread calls these; each becomes a queued call.

void MainWindow::HideChatPanel() {
  OnUiThread([this] {
    if (!ui_.chat_tabs->isHidden()) ToggleChatPanel();
  });
}

void MainWindow::SetStartCaption(const std::string& gbk) {
  OnUiThread([this, text = UiText(gbk)] { ui_.start_button->setText(text); });
}

void MainWindow::SetStartEnabled(bool on) { OnUiThread([this, on] { ui_.start_button->setEnabled(on); }); }

void MainWindow::SetFinishEnabled(bool on) { OnUiThread([this, on] { ui_.finish_button->setEnabled(on); }); }

void MainWindow::SetAddressBox(const std::string& gbk) {
  OnUiThread([this, text = FromGbk(gbk)] { ui_.address_box->setText(text); });
}

void MainWindow::ShowCapturePanel(int page) {
  OnUiThread([this, page] {
    ui_.close_panel_button->show();
    ui_.capture_tabs->show();
    ui_.capture_tabs->setCurrentIndex(page);
    ui_.close_panel_button->raise();
  });
}

void MainWindow::SelectCapturePage(int page) {
  OnUiThread([this, page] { ui_.capture_tabs->setCurrentIndex(page); });
}

void MainWindow::SetTopMost(bool on) {
  OnUiThread([this, on] {
    // On the platform window the attribute changes in place; the widget flag would
    // hide and re-create the window.
    if (QWindow* w = windowHandle()) w->setFlag(Qt::WindowStaysOnTopHint, on);
    else setWindowFlag(Qt::WindowStaysOnTopHint, on);
  });
}

void MainWindow::ShowProxyNote(const std::string& gbk) {
  OnUiThread([this, text = UiText(gbk)] {
    // The line below the note keeps showing the address to set: 127.0.0.1 and the port.
    QLabel* hint = ui_.proxy_hint_label;
    hint->setText(text.isEmpty() ? proxy_hint_ : text);
    hint->setStyleSheet(text.isEmpty() ? QString() : QStringLiteral("color: #c00000;"));
  });
}

void MainWindow::ClearCounterLabel() { OnUiThread([this] { ui_.side_count_label->clear(); }); }

void MainWindow::StartCheckTimer(int milliseconds) { OnUiThread([this, milliseconds] { ui_.check_timer->start(milliseconds); }); }

void MainWindow::Dock() { OnUiThread([this] { showMinimized(); }); }

void MainWindow::Restore() { OnUiThread([this] { LeaveDocked(); }); }

}  // namespace sg::ui
