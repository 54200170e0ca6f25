/*
 * Checks the shell's start-up and close-down against the fixture's registry, notifier, launcher
 * and listeners. A second instance is stopped at the lock before any listener opens, and the first
 * instance is signalled. Start clears a leftover system proxy, opens the proxy and preview
 * listeners and loads saved settings into the shared state. A listener failure is reported through
 * the notifier while start-up goes on. Closing clears the proxy and removes the emulation value,
 * and it asks about a donation only when a donation page is set.
 */
#include "shell/app_shell.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "shell_fixture.h"
#include "sysint/browser.h"
#include "sysint/system_proxy.h"

namespace sg::shell {
namespace {

using AppShellTest = test::ShellFixture;

// Reads the current user's ProxyServer value under the Internet settings key.
std::string ProxyServer(const sysint::Registry& reg) {
  return sysint::RegReadText(reg, sysint::RegRoot::CurrentUser, std::string(sysint::kInternetSettings) + "\\ProxyServer");
}

// The second gate on the same lock fails and shows one message with an empty caption. The first
// instance's callback arrives asynchronously, so the test polls for up to 30 seconds before
// expecting exactly one call.
TEST_F(AppShellTest, ASecondCopyIsTurnedAwayBeforeAnyListenerOpens) {
  sysint::SingleInstance first;
  std::atomic<int> raised{0};
  ASSERT_TRUE(PassSingleInstanceGate(first, notifier, [&] { ++raised; }));
  EXPECT_EQ(first.LockPath(), box / "run/sitegrab/CHENGLAN.lock");

  sysint::SingleInstance second;
  RecordingNotifier second_notifier;
  EXPECT_FALSE(PassSingleInstanceGate(second, second_notifier, [] {}));
  ASSERT_EQ(second_notifier.Messages().size(), 1u);
  EXPECT_EQ(second_notifier.Messages()[0].text, G("澄岚整站下载器已经打开过了。"));
  EXPECT_TRUE(second_notifier.Messages()[0].caption.empty());
  // Waits in 10 ms steps, 3000 at most, and stops as soon as the callback has run.
  for (int i = 0; i < 3000 && raised == 0; ++i) usleep(10000);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(proxy.opens + preview.opens, 0);
  EXPECT_TRUE(notifier.Texts().empty());
}

// With empty settings, the save folder is the desktop folder under the sandbox and the address box
// keeps its template text. Once a last address and a save folder are written, a second Start
// replaces the box text and the folder.
TEST_F(AppShellTest, StartOpensBothListenersClearsTheProxyAndReadsTheSettings) {
  // What an earlier run left behind.
  sysint::RegWrite(registry, sysint::RegRoot::CurrentUser, std::string(sysint::kInternetSettings) + "\\ProxyServer",
                   sysint::RegSz("127.0.0.1:8888"));
  std::string box_text = G("请输入网址");
  shell.Start(box_text);
  EXPECT_TRUE(proxy.IsOpen());
  EXPECT_TRUE(preview.IsOpen());
  EXPECT_EQ(ProxyServer(registry), "");
  EXPECT_EQ(hook.calls, (std::vector<std::string>{"1:", "1:"}));
  EXPECT_EQ(state.SaveFolder(), box / "desk/");  // empty settings: the desktop folder
  EXPECT_EQ(box_text, G("请输入网址"));         // the template text stays
  EXPECT_TRUE(notifier.Texts().empty());
  EXPECT_TRUE(state.process_page_parameters);
  EXPECT_TRUE(state.online_browse);
  EXPECT_FALSE(state.only_this_domain);

  services.settings.WriteLastAddress("http://www.example.com/");
  services.settings.WriteSaveFolder("/srv/sites");
  std::string again = "template";
  shell.Start(again);
  EXPECT_EQ(again, "http://www.example.com/");
  EXPECT_EQ(state.SaveFolder(), "/srv/sites");
}

// Each case builds its own listener pair on 8888 and 4416, so each message names the port that
// failed. CreateFailed gives the same text for each listener, which makes two entries.
TEST_F(AppShellTest, AListenerThatFailsIsReportedOnceAndTheOtherStillStarts) {
  struct Case {
    ListenStatus proxy_status, preview_status;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {ListenStatus::BindFailed, ListenStatus::Listening, {G("不能绑定8888端口")}},
      {ListenStatus::Listening, ListenStatus::BindFailed, {G("不能绑定4416端口")}},
      {ListenStatus::CreateFailed, ListenStatus::CreateFailed,
       {G("系统出问题,不能创建网络套接字!"), G("系统出问题,不能创建网络套接字!")}},
  };
  for (const auto& c : cases) {
    test::FakeServer p(8888), v(4416);
    p.next = c.proxy_status;
    v.next = c.preview_status;
    RecordingNotifier n;
    ShellServices s{n, registry, hook, launcher, runner, nullptr};
    AppShell app(state, s, p, v);
    std::string box_text;
    app.Start(box_text);
    EXPECT_EQ(n.Texts(), c.messages);
    EXPECT_EQ(p.IsOpen(), c.proxy_status == ListenStatus::Listening);
    EXPECT_EQ(v.IsOpen(), c.preview_status == ListenStatus::Listening);
    EXPECT_EQ(ProxyServer(registry), "");  // start-up goes on in every case
  }
}

TEST_F(AppShellTest, StartUpPreparesTheSiteAddressOnAThreadOfItsOwn) {
  state.SetSaveFolder("/save/");
  std::string box_after;
  shell.PrepareInBackground("www.example.com", [&](const std::string& b) { box_after = b; });
  shell.WaitForPrepare();
  EXPECT_EQ(box_after, "http://www.example.com");
  EXPECT_EQ(state.Site().folder, "/save/\\www.example.com");
  EXPECT_EQ(notifier.Texts(), std::vector<std::string>{G("请在域名前加上 http://。现在自动为您加上")});
}

// With no donation page, closing asks nothing, and Destroyed calls chat_leave once. With a page
// set and Yes queued, one question is captioned and the page is opened.
TEST_F(AppShellTest, ClosingClearsTheProxyRemovesTheEmulationValueAndLeavesTheChat) {
  shell.Enter();
  EXPECT_TRUE(registry.GetValue(sysint::RegRoot::CurrentUser, sysint::kBrowserEmulationKey, "sitegrab"));
  services.SetSystemProxy("127.0.0.1:8888");
  int leaves = 0;
  shell.chat_leave = [&] { ++leaves; };
  shell.CloseRequested();
  EXPECT_EQ(ProxyServer(registry), "");
  EXPECT_FALSE(registry.GetValue(sysint::RegRoot::CurrentUser, sysint::kBrowserEmulationKey, "sitegrab"));
  EXPECT_TRUE(notifier.Texts().empty());  // no donation page configured: no question
  shell.Destroyed();
  EXPECT_EQ(leaves, 1);

  shell.donation_page = "http://donate.example/";
  notifier.QueueAnswer(MsgAnswer::Yes);
  shell.CloseRequested();
  ASSERT_EQ(notifier.Messages().size(), 1u);
  EXPECT_EQ(notifier.Messages()[0].caption, G("捐助"));
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"| http://donate.example/"});
}

}  // namespace
}  // namespace sg::shell
