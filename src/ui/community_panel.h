// The main window's community side: the chat panel (log, own name, input, keep-alive
// timer), the list of sites others are downloading with its page buttons, the site's
// popularity label over the address box, the site report at capture start, and the
// about window with the feedback form. It uses the main window's typed controls; the work
// is done by the Qt-free chat client and statistics calls.
#pragma once

#include <QObject>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "community/background_tasks.h"
#include "community/chat_client.h"
#include "community/stats_client.h"
#include "shell/settings.h"

class QWidget;

namespace sg::ui {

class MainWindow;

struct CommunityParts {
  shell::CommunitySettings settings;
  community::Fetch fetch;  // empty: the program's fetcher
};

class CommunityPanel : public QObject {
 public:
  CommunityPanel(MainWindow& window, Notifier& notifier, CommunityParts parts);
  ~CommunityPanel() override;

  // After the chat button toggled the panel: the first time, the keep-alive timer is set
  // to a minute and the chat is joined.
  void ChatToggled();
  // "发送" and Enter in the chat input.
  void SendChatInput();
  void SendKeepAlive();
  // The window is going: the leave notice.
  void Leave();
  // Loads one page of the list on a thread of its own; the label "读取中..." shows and
  // the page buttons wait meanwhile. Without a statistics server the label says so; a
  // page with no rows says that there are none. A load asked for while one is under
  // way is dropped.
  void LoadList(int page);
  // The site report for a capture start, on a thread of its own.
  void ReportSite(const std::string& site_host);
  // The address box changed: its popularity is asked for; only the latest answer shows.
  void AddressChanged(const std::string& address_box);
  // "建议": the about window, modally.
  void OpenAbout();

  community::ChatClient* Chat() { return chat_.get(); }
  // How long a sent message may take to come back before it is marked as not delivered.
  static constexpr int kEchoWaitMs = 5000;
  // Waits for the list, report and count threads (tests).
  void WaitForBackground() { tasks_.JoinAll(); }

 private:
  void AppendChatLine(const community::ChatLine& line);
  // A message that went nowhere: it stays in the log in grey, marked with why (GBK).
  void AppendUnsentLine(const std::string& gbk_text, const QString& why);

  MainWindow& window_;
  Notifier& notifier_;
  CommunityParts parts_;
  std::string stats_base_;
  community::LatestTicket popularity_ticket_;
  bool list_loading_ = false;
  // Messages sent and not yet back from the server (which relays each one to everyone,
  // the sender included): by number, with their text.
  std::deque<std::pair<std::uint64_t, std::string>> awaiting_echo_;
  std::uint64_t messages_sent_ = 0;
  std::unique_ptr<community::ChatClient> chat_;
  // Last, so that its threads are joined before anything they report to goes.
  community::BackgroundTasks tasks_;
};

}  // namespace sg::ui
