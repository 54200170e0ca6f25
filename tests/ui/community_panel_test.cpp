// The window's community side on the offscreen platform, with a scripted chat server on
// loopback and a scripted statistics fetch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <condition_variable>
#include <map>
#include <mutex>

#include "base/options.h"
#include "base/text.h"
#include "community/chat_wire.h"
#include "community/datagram.h"
#include "ui/about_window.h"
#include "ui/qt_text.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

// A UDP socket on 127.0.0.1 that plays the chat server.
class ChatServer {
 public:
  // Binding port 0 lets the system pick a free loopback port, which is then read back into port_.
  ChatServer() {
    socket_.Create(true);
    socket_.Bind(0, "127.0.0.1", true);
    std::string address;
    socket_.LocalAddress(address, port_);
  }
  int Port() const { return port_; }
  std::string Next(int timeout_ms = 5000) {
    std::string bytes, address;
    int port = 0;
    if (community::ReceiveDatagram(socket_, bytes, address, port, timeout_ms) != community::ReceiveResult::Ok)
      return "<none>";
    return bytes;
  }
  void SendTo(int port, const std::string& bytes) { socket_.SendTo(bytes, "127.0.0.1", port); }

 private:
  SocketServer socket_;
  int port_ = 0;
};

// Answers statistics requests from a table (by the address's query), records every
// address, and can hold one answer until it is released.
class ScriptedStats {
 public:
  // The fetch runs on the panel's worker threads. It records the address, wakes WaitForAsked, and
  // takes the text after the first '?' as the query. A query that starts with the held prefix
  // blocks until Release. Otherwise the first key in map order that prefixes the query gives the
  // answer, and no match gives an empty string.
  community::Fetch Fetch() {
    return [this](const std::string& address) {
      std::unique_lock lock(mutex_);
      asked_.push_back(address);
      changed_.notify_all();
      // With no '?', find gives npos and npos + 1 wraps to zero, so the whole address becomes the
      // query.
      std::string query = address.substr(address.find('?') + 1);
      if (!held_.empty() && query.starts_with(held_)) changed_.wait(lock, [&] { return released_; });
      for (const auto& [prefix, answer] : answers)
        if (query.starts_with(prefix)) return answer;
      return std::string();
    };
  }
  // Only one prefix can be held at a time, and setting it closes the gate until Release.
  void Hold(std::string query_prefix) {
    std::lock_guard lock(mutex_);
    held_ = std::move(query_prefix);
    released_ = false;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  void WaitForAsked(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return asked_.size() >= n; });
  }
  std::map<std::string, std::string> answers;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> asked_;
  std::string held_;
  // Starts true, so nothing blocks before Hold is first called.
  bool released_ = true;
};

class CommunityWindowTest : public WindowFixture {
 protected:
  // A chat_local_port of 0 lets the client take any free port, found later through LocalPort. An
  // empty chat_server or stats string turns that feature off, as the tests below show.
  void OpenWith(const std::string& chat_server, int chat_port, const std::string& stats) {
    shell::CommunitySettings s;
    s.chat_server = chat_server;
    s.chat_port = chat_port;
    s.chat_local_port = 0;
    s.stats_server = stats;
    s.contact = "me@example.org";
    // This is set before Open, so the window built there uses these settings and the scripted
    // fetch.
    parts.community = CommunityParts{s, scripted.Fetch()};
    Open();
  }
  // Runs the event loop until pred holds (the worker threads answer through queued calls).
  template <class Pred>
  bool Until(Pred pred) {
    // Pumps events in 10 ms steps for up to 500 rounds, about five seconds, then returns pred's
    // final state.
    for (int i = 0; i < 500 && !pred(); ++i) QTest::qWait(10);
    return pred();
  }
  ScriptedStats scripted;
};

TEST_F(CommunityWindowTest, ChatJoinsOnFirstToggleSendsOnEnterAndShowsColouredLines) {
  ChatServer server;
  OpenWith("127.0.0.1", server.Port(), "");
  Click("按钮19");
  EXPECT_FALSE(C("选择夹2")->isHidden());
  EXPECT_EQ(C("选择夹2")->pos(), QPoint(30, 52));
  EXPECT_EQ(C<QPushButton>("按钮19")->text(), Lit("关闭互动"));
  EXPECT_EQ(server.Next(), community::PaddedJoin());  // padded, so that the hub's token answer fits
  // The server answers the client's local port with a first byte of 4 followed by a 16-character
  // token.
  server.SendTo(window->Community().Chat()->LocalPort(), "\x04" "0123456789abcdef");
  EXPECT_EQ(server.Next(), "\x01" "0123456789abcdef");  // the token comes back in a join
  auto* timer = window->findChild<QTimer*>("时钟1");
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 60000);
  Click("按钮19");
  EXPECT_TRUE(C("选择夹2")->isHidden());
  EXPECT_EQ(C<QPushButton>("按钮19")->text(), Lit("互动"));
  EXPECT_EQ(server.Next(200), "<none>");  // the second press joins nothing

  auto* input = C<QLineEdit>("编辑框2");
  input->setText(Lit("你好"));
  QTest::keyClick(input, Qt::Key_Return);
  const std::string name = window->Community().Chat()->OwnName();
  ASSERT_FALSE(name.empty());
  // A chat message is the byte 0xFE, the sender's name, a bar, then the encoded text.
  EXPECT_EQ(server.Next(), "\xFE" + name + "|" + G("你好"));
  EXPECT_EQ(C<QLabel>("标签12")->text(), FromGbk(name));
  EXPECT_TRUE(input->text().isEmpty());
  Click("按钮17");  // an empty input still sends
  EXPECT_EQ(server.Next(), "\xFE" + name + "|");
  auto* log = C<QTextEdit>("超级编辑框1");
  EXPECT_TRUE(log->toPlainText().isEmpty());  // sending adds nothing to the log

  // The server relays the client's own message, then one whose body holds a second bar, then a
  // plain one. Only four log lines result, so the message with the extra bar shows nothing.
  const int port = window->Community().Chat()->LocalPort();
  server.SendTo(port, "\xFE" + name + "|" + G("你好"));
  server.SendTo(port, "\xFE" "other|a|b");
  server.SendTo(port, "\xFE" "other|yo");
  // Relayed lines reach the log through the event loop, so the test waits for the last one's text.
  ASSERT_TRUE(Until([&] { return log->toPlainText().contains("yo"); }));
  QStringList lines = log->toPlainText().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 4);
  // A sender line is the name, six spaces, then the time in parentheses with one or two digits per
  // field.
  EXPECT_TRUE(QRegularExpression("^.+      \\(\\d{1,2}:\\d{1,2}:\\d{1,2}\\)$").match(lines[0]).hasMatch()) << lines[0].toStdString();
  EXPECT_EQ(lines[1], Lit("你好"));
  EXPECT_TRUE(lines[2].startsWith("other      ("));
  EXPECT_EQ(lines[3], "yo");
  // Colours: own name green, other name blue, texts black.
  QColor colours[4];
  int i = 0;
  // Empty blocks are skipped so that the four colours line up with the four text lines split
  // above.
  for (QTextBlock b = log->document()->begin(); b.isValid() && i < 4; b = b.next()) {
    if (b.text().isEmpty()) continue;
    colours[i++] = b.begin().fragment().charFormat().foreground().color();
  }
  EXPECT_EQ(colours[0], QColor(0, 128, 0));
  EXPECT_EQ(colours[1], QColor(0, 0, 0));
  EXPECT_EQ(colours[2], QColor(0, 0, 255));
  EXPECT_EQ(colours[3], QColor(0, 0, 0));
  QTextCharFormat f = log->document()->begin().begin().fragment().charFormat();
  EXPECT_EQ(f.fontPointSize(), 9);
  EXPECT_EQ(f.fontFamilies().toStringList().value(0), Lit("微软雅黑"));

  window.reset();  // the window goes: the leave notice
  EXPECT_EQ(server.Next(), "\x02");
}

TEST_F(CommunityWindowTest, JoinFailureSaysSoOnceAndAnOffChatSaysNothing) {
  OpenWith("127.0.0.1", 0, "");  // port 0 cannot be sent to
  Click("按钮19");
  EXPECT_EQ(notifier.Texts(), std::vector<std::string>{G("聊天服务器连接失败！")});
  // Two more toggles, off and then on again, add no message, so a failed join is reported only the
  // first time.
  Click("按钮19");
  Click("按钮19");
  EXPECT_EQ(notifier.Texts().size(), 1u);
  window.reset();
  // With an empty chat server the button still changes its text, and nothing is reported.
  OpenWith("", 4161, "");
  Click("按钮19");
  EXPECT_EQ(C<QPushButton>("按钮19")->text(), Lit("关闭互动"));
  EXPECT_EQ(notifier.Texts().size(), 1u);
}

TEST_F(CommunityWindowTest, AMessageThatWentNowhereStaysInTheLogMarkedNotSent) {
  ChatServer silent;  // takes the join and the message, and never relays anything
  struct Case {
    const char* why;
    const char* chat_server;
    int chat_port;
    const char* mark;
  };
  const Case cases[] = {{"no chat server set", "", 4161, "未发送：没有连接到聊天服务器"},
                        {"the join failed", "127.0.0.1", 0, "未发送：没有连接到聊天服务器"},
                        {"the server never relays it", "127.0.0.1", silent.Port(), "未送达：聊天服务器没有回应"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    OpenWith(c.chat_server, c.chat_port, "");
    Click("按钮19");
    auto* input = C<QLineEdit>("编辑框2");
    input->setText(Lit("有人吗"));
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_TRUE(input->text().isEmpty());
    auto* log = C<QTextEdit>("超级编辑框1");
    // The limit is kEchoWaitMs plus five seconds because the silent case writes its line only
    // after the echo wait runs out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log->toPlainText().isEmpty(); }, CommunityPanel::kEchoWaitMs + 5000));
    const QStringList lines = log->toPlainText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(FromGbk(window->Community().Chat()->OwnName()) + "      ("));
    // The sent text is followed by two spaces and the mark in full-width parentheses.
    EXPECT_EQ(lines[1], Lit("有人吗  （") + Lit(c.mark) + Lit("）"));
    window.reset();
  }
}

TEST_F(CommunityWindowTest, ListTabLoadsWhenOpenedAndSaysWhenThereIsNothingToShow) {
  OpenWith("", 4161, "");  // no statistics server: nothing is asked, the opened tab says why
  EXPECT_TRUE(C("标签7")->isHidden());
  C<QTabWidget>("选择夹2")->setCurrentIndex(1);
  EXPECT_FALSE(C("标签7")->isHidden());
  EXPECT_EQ(C<QLabel>("标签7")->text(), Lit("未设置统计服务器"));
  window.reset();

  // Requests go to the scripted fetch, which has no answers yet and so returns an empty string.
  OpenWith("", 4161, "127.0.0.1:1");
  auto* list = C<QTreeWidget>("超级列表框2");
  // 按钮14 being enabled again marks the end of a list load.
  ASSERT_TRUE(Until([&] { return C("按钮14")->isEnabled(); }));
  EXPECT_EQ(list->topLevelItemCount(), 0);
  EXPECT_FALSE(C("标签7")->isHidden());  // an empty answer is said
  EXPECT_EQ(C<QLabel>("标签7")->text(), Lit("暂时没有记录"));

  // From here on, every query starting with s= gets one row back.
  scripted.answers["s="] = "a.com,1";
  Click("按钮19");
  C<QTabWidget>("选择夹2")->setCurrentIndex(1);  // the user opens "其它人正在下载"
  ASSERT_TRUE(Until([&] { return list->topLevelItemCount() == 1; }));
  EXPECT_TRUE(C("标签7")->isHidden());
  EXPECT_EQ(list->topLevelItem(0)->text(0), "a.com");
  int list_requests = 0;
  // Counts only the requests for list page zero and leaves the other statistics requests out.
  for (const std::string& a : scripted.Asked()) list_requests += a.find("/c.asp?s=0") != std::string::npos;
  EXPECT_EQ(list_requests, 2);  // at start and on opening the tab
}

TEST_F(CommunityWindowTest, ListLoadsAtStartShowsLoadingAndPagesFromZero) {
  // Rows are separated by five bars. The trailing c has no comma and gives no row, which leaves
  // two.
  scripted.answers["s="] = "a.com,1|||||b.com,2|||||c";
  // Holding s=0 keeps the first list request blocked, so the loading state can be checked before
  // Release.
  scripted.Hold("s=0");
  OpenWith("", 4161, "127.0.0.1:1");
  scripted.WaitForAsked(1);
  EXPECT_FALSE(C("标签7")->isHidden());
  EXPECT_FALSE(C("按钮14")->isEnabled());
  EXPECT_FALSE(C("按钮15")->isEnabled());
  scripted.Release();
  auto* list = C<QTreeWidget>("超级列表框2");
  ASSERT_TRUE(Until([&] { return C("按钮14")->isEnabled(); }));
  EXPECT_TRUE(C("标签7")->isHidden());
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "a.com");
  EXPECT_EQ(list->topLevelItem(1)->text(1), "2");

  C("选择夹2")->show();
  Click("按钮14");  // "<" on page 0 asks for page 0 again
  ASSERT_TRUE(Until([&] { return C("按钮14")->isEnabled(); }));
  Click("按钮15");
  ASSERT_TRUE(Until([&] { return C("按钮15")->isEnabled(); }));
  std::vector<std::string> lists;
  for (const std::string& a : scripted.Asked())
    if (a.find("/c.asp?s=") != std::string::npos) lists.push_back(a.substr(0, a.find("&t=")));
  EXPECT_EQ(lists, (std::vector<std::string>{"http://127.0.0.1:1/c.asp?s=0", "http://127.0.0.1:1/c.asp?s=0",
                                             "http://127.0.0.1:1/c.asp?s=1"}));

  emit list->itemActivated(list->topLevelItem(0), 0);
  EXPECT_EQ(launcher.opened.back(), "| http://a.com");  // "http://" put in front
}

TEST_F(CommunityWindowTest, PopularityShowsOnlyTheAnswerForTheBoxsCurrentText) {
  // Queries with k= are popularity requests for the site typed in the box.
  scripted.answers["k=first.com"] = "9";
  scripted.answers["k=second.com"] = "5";
  scripted.answers["k=none.com"] = "";
  OpenWith("", 4161, "127.0.0.1:1");
  window->Community().WaitForBackground();
  Settle();
  auto* box = C<QLineEdit>("编辑框1");
  auto* label = C<QLabel>("标签8");
  // Holding the first site's request lets the second finish first; the older answer then arrives
  // late and must not replace the newer one.
  scripted.Hold("k=first.com");
  box->setText("http://first.com/");
  box->setText("http://second.com/");
  ASSERT_TRUE(Until([&] { return !label->text().isEmpty(); }));
  EXPECT_EQ(label->text(), Lit("此网站已有5下载。"));
  scripted.Release();  // the older answer arrives last
  window->Community().WaitForBackground();
  Settle();
  EXPECT_EQ(label->text(), Lit("此网站已有5下载。"));
  box->setText("http://none.com/");  // emptied at once, and an empty answer leaves it empty
  EXPECT_TRUE(label->text().isEmpty());
  window->Community().WaitForBackground();
  Settle();
  EXPECT_TRUE(label->text().isEmpty());
}

TEST_F(CommunityWindowTest, AboutWindowFeedbackFocusesEmptyBoxesAndReportsTheAnswer) {
  // An answer of 0 makes the submission fail and 1 makes it succeed, as the two windows below
  // show.
  scripted.answers["mail="] = "0";
  AboutWindow about(notifier, "http://127.0.0.1:1", "me@example.org", scripted.Fetch());
  EXPECT_EQ(about.windowTitle(), Lit("关于澄岚"));
  EXPECT_EQ(about.size(), QSize(406, 287));
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  auto* mail = about.findChild<QLineEdit*>("编辑框1");
  auto* text = about.findChild<QPlainTextEdit*>("编辑框2");
  auto* submit = about.findChild<QPushButton*>("按钮1");
  ASSERT_TRUE(mail && text && submit);
  EXPECT_EQ(submit->text(), Lit("提交"));
  EXPECT_FALSE(about.findChild<QPlainTextEdit*>("编辑框3")->toPlainText().isEmpty());
  // The build's version is shown too (the main window's caption keeps the design's).
  bool version_shown = false;
  for (const QLabel* l : about.findChildren<QLabel*>())
    version_shown |= l->isVisible() && l->text() == Lit("版本 ") + QString::fromLatin1(ProgramVersion());
  EXPECT_TRUE(version_shown);

  // With the mail box empty, Submit sends nothing and moves focus to that box; the empty text box
  // gets the same treatment next.
  about.Submit();
  EXPECT_EQ(about.focusWidget(), mail);
  EXPECT_TRUE(submit->isEnabled());
  mail->setText("me@x.org");
  about.Submit();
  EXPECT_EQ(about.focusWidget(), text);
  EXPECT_TRUE(submit->isEnabled());
  EXPECT_TRUE(scripted.Asked().empty());  // nothing sent yet

  text->setPlainText(Lit("好用"));
  about.Submit();
  // The @ in the mail address is percent-encoded, and the feedback text goes as percent-encoded
  // bytes.
  EXPECT_EQ(scripted.Asked(), std::vector<std::string>{"http://127.0.0.1:1/M.asp?mail=me%40x.org&nr=%BA%C3%D3%C3"});
  // The failure message ends with the contact address given to the constructor.
  EXPECT_EQ(notifier.Texts().back(), G("可能是发信服务器有问题。你可以稍后再试。或发邮件到QQ：") + "me@example.org");
  EXPECT_TRUE(about.isVisible());
  // The failure leaves the button to press again, and a second try is sent.
  ASSERT_TRUE(submit->isEnabled());
  QTest::mouseClick(submit, Qt::LeftButton);
  EXPECT_EQ(scripted.Asked().size(), 2u);

  scripted.answers["mail="] = "1";
  AboutWindow again(notifier, "http://127.0.0.1:1", "me@example.org", scripted.Fetch());
  again.show();
  again.findChild<QLineEdit*>("编辑框1")->setText("a@b");
  again.findChild<QPlainTextEdit*>("编辑框2")->setPlainText("x");
  again.Submit();
  EXPECT_EQ(notifier.Texts().back(), G("提交成功！我会尽快和你取得联系。"));
  // Success accepts and hides the dialog, while the failure above left the first window open.
  EXPECT_EQ(again.result(), QDialog::Accepted);
  EXPECT_FALSE(again.isVisible());
}

TEST_F(CommunityWindowTest, SuggestionButtonOpensTheAboutWindowModally) {
  OpenWith("", 4161, "");
  QString seen;
  // The zero-delay timer fires once events are processed again, inside the modal loop that the
  // click starts, so the dialog can be read and closed there.
  QTimer::singleShot(0, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    seen = modal->windowTitle();
    modal->close();
  });
  Click("按钮10");
  EXPECT_EQ(seen, Lit("关于澄岚"));
}

TEST_F(CommunityWindowTest, CaptureStartReportsItsSite) {
  OpenWith("", 4161, "127.0.0.1:1");
  // The save folder and the open proxy are what RunStart needs to succeed here.
  state.SetSaveFolder(box / "save/");
  proxy.Open();
  shell::CaptureInputs in;
  in.address_box = "http://www.example.com:8080/start.html";
  ASSERT_TRUE(window->Capture().RunStart(in));
  window->Community().WaitForBackground();
  std::vector<std::string> asked = scripted.Asked();
  // The reported site keeps the host and port, drops the scheme and path, and has its colon
  // percent-encoded.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "http://127.0.0.1:1/c.asp?nr=www.example.com%3A8080"), asked.end());
}

}  // namespace
}  // namespace sg::ui::test
