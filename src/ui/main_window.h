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
#include "sysint/power.h"
#include "ui/community_panel.h"

class QTimer;

namespace sg::ui {

class CrawlSession;
class CrawlWindow;

// A folder chooser: (parent, title, start folder) -> the chosen folder, empty on cancel.
using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;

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
};

class MainWindow : public QWidget, public shell::CaptureView {
 public:
  explicit MainWindow(MainWindowParts parts, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The creation steps after the single-instance gate: listeners, proxy cleared,
  // announcement and capture panel moved, window resized, settings read, the site
  // address prepared in the background, the balloon tooltips.
  void Start();

  template <class T>
  T* Control(const char* name) const {
    // The side bar's inner panel lives in the strip while the window is docked there.
    QString object_name = QString::fromUtf8(name);
    if (T* control = findChild<T*>(object_name)) return control;
    return strip_ ? strip_->findChild<T*>(object_name) : nullptr;
  }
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
  shell::AppShell shell_;
  std::unique_ptr<CommunityPanel> community_;
  std::unique_ptr<shell::CaptureController> capture_;
  std::shared_ptr<CounterRelay> counter_relay_;
  std::shared_ptr<CrawlSession> crawl_;
  QTimer* check_timer_ = nullptr;
  QWidget* strip_ = nullptr;
  bool docked_ = false;
  bool destroyed_ = false;
};

}  // namespace sg::ui
