#include "ui/community_panel.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>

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

  connect(window_.Control<QPushButton>("按钮17"), &QPushButton::clicked, this, [this] { SendChatInput(); });
  connect(window_.Control<QLineEdit>("编辑框2"), &QLineEdit::returnPressed, this, [this] { SendChatInput(); });
  if (auto* timer = window_.Control<QTimer>("时钟1"))
    connect(timer, &QTimer::timeout, this, [this] { SendKeepAlive(); });
  connect(window_.Control<QPushButton>("按钮10"), &QPushButton::clicked, this, [this] { OpenAbout(); });
  connect(window_.Control<QLineEdit>("编辑框1"), &QLineEdit::textChanged, this,
          [this](const QString& text) { AddressChanged(ToGbk(text)); });
}

CommunityPanel::~CommunityPanel() {
  tasks_.JoinAll();
  chat_.reset();
}

void CommunityPanel::ChatToggled() {
  if (chat_->Joined()) return;
  if (auto* timer = window_.Control<QTimer>("时钟1"); timer && !timer->isActive()) {
    // Keep-alives start with the first toggle, whatever the join's outcome.
    timer->start(kKeepAliveMs);
  }
  chat_->JoinOnce();
}

void CommunityPanel::SendChatInput() {
  auto* input = window_.Control<QLineEdit>("编辑框2");
  chat_->SendMessage(ToGbk(input->text()));
  window_.Control<QLabel>("标签12")->setText(FromGbk(chat_->OwnName()));
  input->clear();
}

void CommunityPanel::SendKeepAlive() { chat_->SendKeepAlive(); }

void CommunityPanel::Leave() { chat_->SendLeave(); }

void CommunityPanel::AppendChatLine(const community::ChatLine& line) {
  auto* log = window_.Control<QTextEdit>("超级编辑框1");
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

void CommunityPanel::LoadList(int page) {
  if (stats_base_.empty()) return;
  window_.Control<QWidget>("标签7")->show();
  window_.Control<QWidget>("按钮14")->setEnabled(false);
  window_.Control<QWidget>("按钮15")->setEnabled(false);
  tasks_.Run([this, page, base = stats_base_, fetch = parts_.fetch] {
    std::vector<community::ListRow> rows = community::FetchDownloadList(base, page, fetch);
    // Back on the UI thread: the rows replace the list, then the buttons come back.
    QMetaObject::invokeMethod(
        this,
        [this, rows = std::move(rows)] {
          auto* list = window_.Control<QTreeWidget>("超级列表框2");
          list->clear();
          for (const community::ListRow& row : rows)
            list->addTopLevelItem(new QTreeWidgetItem({FromGbk(row.address), FromGbk(row.count)}));
          window_.Control<QWidget>("标签7")->hide();
          window_.Control<QWidget>("按钮14")->setEnabled(true);
          window_.Control<QWidget>("按钮15")->setEnabled(true);
        },
        Qt::QueuedConnection);
  });
}

void CommunityPanel::ReportSite(const std::string& site_host) {
  if (stats_base_.empty() || site_host.empty()) return;
  tasks_.Run([host = site_host, base = stats_base_, fetch = parts_.fetch] { community::ReportSite(base, host, fetch); });
}

void CommunityPanel::AddressChanged(const std::string& address_box) {
  window_.Control<QLabel>("标签8")->clear();
  if (stats_base_.empty()) return;
  std::uint64_t ticket = popularity_ticket_.Take();
  tasks_.Run([this, ticket, address_box, base = stats_base_, fetch = parts_.fetch] {
    std::string answer = community::QuerySiteCount(base, address_box, fetch);
    QMetaObject::invokeMethod(
        this,
        [this, ticket, text = community::PopularityText(answer)] {
          // An answer for an address the box no longer holds is dropped.
          if (!popularity_ticket_.IsLatest(ticket) || text.empty()) return;
          window_.Control<QLabel>("标签8")->setText(FromGbk(text));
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
