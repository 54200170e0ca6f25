#include "ui/community_panel.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "base/text.h"
#include "community/chat_wire.h"
#include "ui/about_window.h"
#include "ui/main_window.h"
#include "ui/qt_text.h"

namespace sg::ui {

namespace {

constexpr int kKeepAliveMs = 60000;
// Statistics calls give up sooner than page fetches: the window waits for them when it closes.
constexpr int kStatsTimeoutSeconds = 5;

}  // namespace

CommunityPanel::CommunityPanel(MainWindow& window, Notifier& notifier, CommunityParts parts)
    : window_(window), notifier_(notifier), parts_(std::move(parts)),
      stats_base_(community::StatsBase(parts_.settings.stats_server)) {
  if (!parts_.fetch) parts_.fetch = community::DefaultFetch(kStatsTimeoutSeconds);
  community::ChatSettings chat{parts_.settings.chat_server, parts_.settings.chat_port,
                               parts_.settings.chat_local_port};
  // The sink runs on the chat's receiver thread: each line reaches the log through a
  // queued call, and a panel that is gone drops it.
  chat_ = std::make_unique<community::ChatClient>(chat, notifier_, [this](const community::ChatLine& line) {
    QMetaObject::invokeMethod(this, [this, line] { AppendChatLine(line); }, Qt::QueuedConnection);
  });

  const MainControls& ui = window_.Controls();
  connect(ui.chat_send_button, &QPushButton::clicked, this, [this] { SendChatInput(); });
  connect(ui.chat_input, &QLineEdit::returnPressed, this, [this] { SendChatInput(); });
  connect(ui.keep_alive_timer, &QTimer::timeout, this, [this] { SendKeepAlive(); });
  connect(ui.suggest_button, &QPushButton::clicked, this, [this] { OpenAbout(); });
  connect(ui.address_box, &QLineEdit::textChanged, this,
          [this](const QString& text) { AddressChanged(ToGbk(text)); });
}

CommunityPanel::~CommunityPanel() {
  tasks_.JoinAll();
  chat_.reset();
}

void CommunityPanel::ChatToggled() {
  if (chat_->Joined()) return;
  if (QTimer* timer = window_.Controls().keep_alive_timer; !timer->isActive()) {
    // Keep-alives start with the first toggle, whatever the join's outcome.
    timer->start(kKeepAliveMs);
  }
  chat_->JoinOnce();
}

void CommunityPanel::SendChatInput() {
  QLineEdit* input = window_.Controls().chat_input;
  const std::string text = ToGbk(input->text());
  chat_->SendMessage(text);
  window_.Controls().chat_name_label->setText(FromGbk(chat_->OwnName()));
  // Sent messages come back from the server into the log; without a joined chat
  // nothing went out, and the log says so instead of dropping the text. A message that
  // does not come back in time (no server listens there) is marked likewise. A text
  // with "|" is never shown by anyone, so it is not waited for.
  if (!chat_->Joined()) {
    AppendUnsentLine(text, Lit("未发送：没有连接到聊天服务器"));
  } else if (text.find('|') == std::string::npos) {
    const std::uint64_t number = ++messages_sent_;
    awaiting_echo_.emplace_back(number, text);
    QTimer::singleShot(kEchoWaitMs, this, [this, number] {
      for (auto it = awaiting_echo_.begin(); it != awaiting_echo_.end(); ++it) {
        if (it->first != number) continue;
        AppendUnsentLine(it->second, Lit("未送达：聊天服务器没有回应"));
        awaiting_echo_.erase(it);
        return;
      }
    });
  }
  input->clear();
}

void CommunityPanel::SendKeepAlive() { chat_->SendKeepAlive(); }

void CommunityPanel::Leave() { chat_->SendLeave(); }

void CommunityPanel::AppendChatLine(const community::ChatLine& line) {
  if (line.own) {
    // One of ours came back: it was delivered.
    auto it = std::find_if(awaiting_echo_.begin(), awaiting_echo_.end(),
                           [&](const auto& sent) { return sent.second == line.text; });
    if (it != awaiting_echo_.end()) awaiting_echo_.erase(it);
  }
  QTextEdit* log = window_.Controls().chat_log;
  QTextCursor cursor(log->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  // The face the log is meant to have, then the CJK faces a Linux desktop carries.
  format.setFontFamilies({QString::fromUtf8("微软雅黑"), "WenQuanYi Micro Hei", "Noto Sans CJK SC",
                          "Droid Sans Fallback"});
  format.setFontPointSize(9);
  format.setBaselineOffset(11);  // raised by one point of nine
  format.setFontWeight(QFont::Normal);
  format.setFontItalic(false);
  format.setFontUnderline(false);
  format.setFontStrikeOut(false);
  format.setForeground(line.own ? QColor(0, 128, 0) : QColor(0, 0, 255));
  cursor.insertText(FromGbk(line.name_line), format);
  format.setForeground(QColor(0, 0, 0));
  cursor.insertText(FromGbk(line.text_line), format);
  log->setTextCursor(cursor);
  log->ensureCursorVisible();
}

void CommunityPanel::AppendUnsentLine(const std::string& gbk_text, const QString& why) {
  QTextEdit* log = window_.Controls().chat_log;
  QTextCursor cursor(log->document());
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setFontPointSize(9);
  format.setForeground(QColor(128, 128, 128));
  const QTime now = QTime::currentTime();
  cursor.insertText(FromGbk(community::NameLine(chat_->OwnName(), now.hour(), now.minute(), now.second())), format);
  format.setFontItalic(true);
  cursor.insertText(FromGbk(gbk_text) + Lit("  （") + why + Lit("）") + QStringLiteral("\n"), format);
  log->setTextCursor(cursor);
  log->ensureCursorVisible();
}

void CommunityPanel::LoadList(int page) {
  const MainControls& ui = window_.Controls();
  if (stats_base_.empty()) {
    // Said when the user looks at the list; the window opens as the design has it.
    if (ui.chat_tabs->currentIndex() == 1) {
      ui.list_loading_label->setText(Lit("未设置统计服务器"));
      ui.list_loading_label->show();
    }
    return;
  }
  if (list_loading_) return;
  list_loading_ = true;
  ui.list_loading_label->setText(Lit("读取中..."));
  ui.list_loading_label->show();
  ui.list_previous_button->setEnabled(false);
  ui.list_next_button->setEnabled(false);
  tasks_.Run([this, page, base = stats_base_, fetch = parts_.fetch] {
    std::vector<community::ListRow> rows = community::FetchDownloadList(base, page, fetch);
    // Back on the UI thread: the rows replace the list, then the buttons come back.
    QMetaObject::invokeMethod(
        this,
        [this, rows = std::move(rows)] {
          const MainControls& ui = window_.Controls();
          ui.download_list->clear();
          for (const community::ListRow& row : rows)
            ui.download_list->addTopLevelItem(new QTreeWidgetItem({FromGbk(row.address), FromGbk(row.count)}));
          list_loading_ = false;
          // An empty page (or an answer that did not come) is said, not left blank.
          if (rows.empty()) ui.list_loading_label->setText(Lit("暂时没有记录"));
          else ui.list_loading_label->hide();
          ui.list_previous_button->setEnabled(true);
          ui.list_next_button->setEnabled(true);
        },
        Qt::QueuedConnection);
  });
}

void CommunityPanel::ReportSite(const std::string& site_host) {
  if (stats_base_.empty() || site_host.empty()) return;
  tasks_.Run([host = site_host, base = stats_base_, fetch = parts_.fetch] { community::ReportSite(base, host, fetch); });
}

void CommunityPanel::AddressChanged(const std::string& address_box) {
  window_.Controls().popularity_label->clear();
  if (stats_base_.empty()) return;
  std::uint64_t ticket = popularity_ticket_.Take();
  tasks_.Run([this, ticket, address_box, base = stats_base_, fetch = parts_.fetch] {
    std::string answer = community::QuerySiteCount(base, address_box, fetch);
    QMetaObject::invokeMethod(
        this,
        [this, ticket, text = community::PopularityText(answer)] {
          // An answer for an address the box no longer holds is dropped.
          if (!popularity_ticket_.IsLatest(ticket) || text.empty()) return;
          window_.Controls().popularity_label->setText(UiText(text));
          window_.update();
        },
        Qt::QueuedConnection);
  });
}

void CommunityPanel::OpenAbout() {
  AboutWindow about(notifier_, stats_base_, parts_.settings.contact, parts_.fetch, &window_);
  about.exec();
}

}  // namespace sg::ui
