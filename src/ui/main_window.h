// The main window of sitegrab: the start form, the capture panel, the announcement, the
// chat panel and the docked side bar. A thin layer over the shell's controllers: the
// window turns clicks into controller calls and shows what the controllers report
// through CaptureView.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_shell.h"
#include "shell/capture_controller.h"
#include "shell/settings_archive.h"
#include "sysint/power.h"
#include "ui/community_panel.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextBrowser;
class QTextEdit;
class QTimer;
class QTreeWidget;

namespace sg::ui {

class CrawlSession;
class CrawlWindow;

// A folder chooser: (parent, title, start folder) -> the chosen folder, empty on cancel.
using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

// The main window's controls, found once when the window is made; the comment after
// each member is its object name (the name the design, the tests and the control table
// use).
struct MainControls {
  // The start form.
  QLabel* welcome_label;              // 透明标签1
  QLabel* method_label;               // 标签9
  QLabel* popularity_label;           // 标签8: how many others copy the site in the address box
  QLabel* address_label;              // 标签1
  QLineEdit* address_box;             // 编辑框1
  QPushButton* settings_button;       // 按钮2 "保存到..."
  QCheckBox* page_parameters_box;     // 选择框1
  QCheckBox* gzip_box;                // 选择框2
  QCheckBox* this_domain_box;         // 选择框3
  QCheckBox* https_box;               // 选择框6
  QPushButton* chat_button;           // 按钮19 "互动"
  QPushButton* start_button;          // 按钮1 "现在开始"
  QPushButton* suggest_button;        // 按钮10 "建议"
  QPushButton* close_panel_button;    // 按钮8: closes the capture panel
  QTextBrowser* maker_page_view;      // 超文本浏览框2 (hidden)
  // The announcement panel.
  QFrame* announcement_frame;         // 外形框1
  QTextBrowser* announcement_view;    // 超文本浏览框1
  QPushButton* close_announcement_button;  // 按钮11
  // The capture panel.
  QTabWidget* capture_tabs;           // 选择夹1
  QFrame* capture_decoration;         // 外形框2
  QGroupBox* proxy_group;             // 分组框1
  QLabel* proxy_title_label;          // 标签3
  QLabel* proxy_hint_label;           // 标签5
  QLabel* proxy_port_label;           // 标签6
  QLabel* capture_hint_label;         // 标签2
  QGroupBox* copy_group;              // 分组框3
  QPushButton* open_site_folder_button;  // 按钮7 "打开下载目录"
  QPushButton* browse_local_button;   // 按钮12 "浏览本地网站"
  QCheckBox* online_browse_box;       // 选择框5
  QPushButton* crawl_button;          // 按钮6 "整站下载" (modal crawl window)
  QPushButton* finish_button;         // 按钮5 "完成下载"
  QTimer* check_timer;                // 时钟2
  QLabel* absolute_path_label;        // 标签4
  QPushButton* view_pages_button;     // 按钮3 "查看下载网页"
  QPushButton* open_save_folder_button;  // 按钮9 "打开保存目录"
  // The chat panel.
  QTabWidget* chat_tabs;              // 选择夹2
  QTextEdit* chat_log;                // 超级编辑框1
  QLabel* chat_name_label;            // 标签12
  QLineEdit* chat_input;              // 编辑框2
  QPushButton* chat_send_button;      // 按钮17 "发送"
  QTimer* keep_alive_timer;           // 时钟1
  QTreeWidget* download_list;         // 超级列表框2
  QLabel* list_loading_label;         // 标签7 "读取中..."
  QPushButton* list_previous_button;  // 按钮14 "<"
  QPushButton* list_next_button;      // 按钮15 ">"
  // The side bar of the docked window; its inner panel moves into the strip where the
  // window cannot be placed, and the pointers stay valid there.
  QFrame* side_bar;                   // 外形框4
  QFrame* side_panel;                 // 外形框3
  QPushButton* side_browse_button;    // 按钮13 "浏览本地"
  QPushButton* side_open_folder_button;  // 按钮4 "打开目录"
  QPushButton* side_restore_button;   // 按钮16 "还原窗口"
  QPushButton* side_crawl_button;     // 按钮18 "下载整站" (non-modal crawl window)
  QLabel* side_count_caption;         // 标签11 "已下载"
  QLabel* side_count_label;           // 标签10: the proxy's file counter
  QCheckBox* side_online_browse_box;  // 选择框4
};

// Finds every control of the main window's table below window; throws MissingControl
// naming the first one that is missing or of another kind.
MainControls ResolveMainControls(const QWidget* window);

struct MainWindowParts {
  shell::AppState& state;
  shell::ShellServices& services;
  shell::ServerControl& proxy;
  shell::ServerControl& preview;
  shell::CaptureOptions capture_options = {};
  // The preview server's base address ("http://127.0.0.1:PORT/"); empty function:
  // built from the preview's port.
  std::function<std::string()> preview_base = {};
  // Starts another program (xdg-open) without waiting; empty: the real one.
  std::function<bool(const std::vector<std::string>&)> spawn = {};
  FolderChooser choose_folder = {};  // empty: the desktop's folder dialog
  std::string donation_page = {};    // empty: no donation question
  // The chat, the list, the popularity label, the site report and the feedback form;
  // empty: all switched off (as tests want them unless they say otherwise).
  std::optional<CommunityParts> community = {};
  // False where the windowing system does not let a program place its own window
  // (Wayland): docking then shows the side bar as a small window of its own.
  bool can_place_window = true;
  // Switches the computer off after a crawl when asked to; null: never.
  sysint::PowerControl* power_off = nullptr;
  // The web archive the capture proxy records into, which the crawls record into too
  // (one file for both); null: the crawls keep an archive of their own.
  shell::SettingsArchive* archive = nullptr;
};

class MainWindow : public QWidget, public shell::CaptureView {
 public:
  explicit MainWindow(MainWindowParts parts, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The creation steps after the single-instance gate: listeners, proxy cleared,
  // announcement and capture panel moved, window resized, settings read, the site
  // address prepared in the background, the balloon tooltips.
  void Start();

  const MainControls& Controls() const { return ui_; }
  shell::CaptureController& Capture() { return *capture_; }
  CommunityPanel& Community() { return *community_; }
  shell::AppShell& Shell() { return shell_; }
  // The program's one crawl, made when a crawl window is first opened.
  CrawlSession& Crawl();
  // "整站下载" (modal: this window's always-on-top is off while it is open) and
  // "下载整站" (non-modal) open a new crawl window.
  CrawlWindow* OpenCrawlWindow(bool modal);

  bool Docked() const { return docked_; }
  bool TopMost() const;
  // The strip that stands in for the docked window where it cannot be placed.
  QWidget* DockStrip() const { return strip_; }
  // The proxy's counter hook: runs on the proxy's connection threads; the count is
  // handed to the window through a queued call. Safe to call after the window is gone.
  std::function<void(std::uint32_t)> CounterHook();

  // Docked mode: entered when the window is minimised while a capture runs.
  void EnterDocked();
  void LeaveDocked();
  // The clipboard pick-up of an address (window activated or clicked).
  void PickUpClipboard();
  // Close requested: always-on-top off, then the shell's close steps.
  void CloseRequested();

  // CaptureView: each call may come from the capture start thread; it reaches the
  // widgets as a queued call on the UI thread.
  void HideChatPanel() override;
  void SetStartCaption(const std::string& gbk) override;
  void SetStartEnabled(bool on) override;
  void SetFinishEnabled(bool on) override;
  void SetAddressBox(const std::string& gbk) override;
  void ShowCapturePanel(int page) override;
  void SelectCapturePage(int page) override;
  void SetTopMost(bool on) override;
  void ClearCounterLabel() override;
  void ShowProxyNote(const std::string& gbk) override;
  void StartCheckTimer(int milliseconds) override;
  void Dock() override;
  void Restore() override;

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct CounterRelay;
  void OnUiThread(std::function<void()> action);
  void MoveFrame(QPoint top_left);
  void Wire();
  void StartClicked();
  void ToggleChatPanel();
  void CloseCapturePanel();
  void OpenFolder(const std::string& core_path);
  void BrowseLocalCopy();
  void SetOnlineBrowse(bool on);
  void TurnPage(int step);
  void OpenSettings();
  void AttachTooltips();
  void ShowAnnouncement();
  void Destroy();

  MainWindowParts parts_;
  MainControls ui_{};
  shell::AppShell shell_;
  std::unique_ptr<CommunityPanel> community_;
  std::unique_ptr<shell::CaptureController> capture_;
  std::shared_ptr<CounterRelay> counter_relay_;
  std::shared_ptr<CrawlSession> crawl_;
  QString proxy_hint_;  // the capture panel's usual proxy hint
  QWidget* strip_ = nullptr;
  bool docked_ = false;
  bool destroyed_ = false;
};

}  // namespace sg::ui
