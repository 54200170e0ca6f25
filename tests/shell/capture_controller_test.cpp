/*
 * Drives CaptureController against the fixture's fakes and checks what a start, a finish and a
 * check tick leave behind: files in the save folder, the ProxyServer value in the fake registry,
 * addresses handed to the launcher, message boxes, and the ordered calls made to the window.
 * RecordingView turns each window call into a string, so a whole sequence of calls can be compared
 * with one vector. Each test builds a controller over the fixture's shared state and calls
 * RunStart (or StartCapture followed by WaitForStart) before FinishCapture, CloseCapturePanel or
 * CheckTick.
 */
#include "shell/capture_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"
#include "shell/site_serving.h"
#include "shell_fixture.h"
#include "sysint/system_proxy.h"

namespace sg::shell {
namespace {

// Records what the window would be told, in order.
class RecordingView : public CaptureView {
 public:
  // The caption arrives as GBK and is stored as UTF-8, so the expected events can be written as
  // plain UTF-8 literals.
  void SetStartCaption(const std::string& gbk) override { events.push_back("caption " + GbkToUtf8(gbk)); }
  void SetStartEnabled(bool on) override { events.push_back(on ? "start on" : "start off"); }
  void SetFinishEnabled(bool on) override { events.push_back(on ? "finish on" : "finish off"); }
  void ShowCapturePanel(int page) override { events.push_back("panel " + std::to_string(page)); }
  void SelectCapturePage(int page) override { events.push_back("page " + std::to_string(page)); }
  void StartCheckTimer(int ms) override { events.push_back("timer " + std::to_string(ms)); }
  void Dock() override { events.push_back("dock"); }
  void Restore() override { events.push_back("restore"); }
  void SetTopMost(bool on) override { events.push_back(on ? "top" : "not top"); }
  void HideChatPanel() override { events.push_back("hide chat"); }
  std::vector<std::string> events;
};

class CaptureTest : public test::ShellFixture {
 protected:
  // Every test begins with the save folder set, a small shell script in place for the start to
  // copy, and the proxy listener already open.
  CaptureTest() {
    state.SetSaveFolder(box / "save/");
    EXPECT_TRUE(fs::WriteWhole(box / "sitepreview", "#!/bin/sh\necho preview\n"));
    options.sitepreview_program = box / "sitepreview";
    proxy.Open();
  }
  // Reads back the system proxy the controller wrote; the tests compare it with "" after a failed
  // or finished capture.
  std::string ProxyServer() {
    return sysint::RegReadText(registry, sysint::RegRoot::CurrentUser,
                               std::string(sysint::kInternetSettings) + "\\ProxyServer");
  }
  // gzip and only_this_domain are on and page parameters are off, so a test can see each value
  // copied into the state.
  CaptureInputs Inputs(const std::string& address) {
    CaptureInputs in;
    in.address_box = address;
    in.gzip = true;
    in.only_this_domain = true;
    in.process_page_parameters = false;
    return in;
  }
  RecordingView view;
  CaptureOptions options;
};

// For https the scheme goes into its own file, and url.txt keeps the same host-only form as for
// http.
TEST_F(CaptureTest, AnHttpsSiteKeepsItsSchemeBesideUrlTxt) {
  CaptureController capture(state, services, shell, proxy, view, options);
  ASSERT_TRUE(capture.RunStart(Inputs("https://www.example.com/start.html")));
  const std::string folder = box / "save/www.example.com";
  EXPECT_EQ(fs::ReadWhole(folder + "/url.txt"), "www.example.com");  // still the host alone
  EXPECT_EQ(fs::ReadWhole(folder + "/url-scheme.txt"), "https");
}

TEST_F(CaptureTest, StartPreparesTheSiteFolderSetsTheProxyAndOpensTheBrowser) {
  CaptureController capture(state, services, shell, proxy, view, options);
  ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com:8080/start.html")));
  EXPECT_EQ(capture.State(), CaptureState::Capturing);
  EXPECT_TRUE(state.only_this_domain);
  EXPECT_TRUE(state.gzip_decoding);
  EXPECT_FALSE(state.process_page_parameters);

  const std::string folder = box / "save/www.example.com_8080";
  EXPECT_EQ(fs::ReadWhole(folder + "/url.txt"), "www.example.com:8080");  // the host bytes, nothing more
  EXPECT_FALSE(fs::Exists(folder + "/url-scheme.txt"));  // an http site needs no scheme file
  EXPECT_EQ(fs::ReadWhole(folder + "/sitepreview"), "#!/bin/sh\necho preview\n");
  struct stat st {};
  ASSERT_EQ(stat((folder + "/sitepreview").c_str(), &st), 0);
  // The copied program must keep the owner's execute bit.
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_FALSE(fs::Exists(folder + "/gzip.dll"));
  EXPECT_FALSE(fs::Exists("gzip.dll"));

  // 8888 is the listener port of the fixture's proxy; the message texts below name the same
  // number.
  EXPECT_EQ(ProxyServer(), "127.0.0.1:8888");
  EXPECT_EQ(services.settings.LastAddress(""), "http://www.example.com:8080/start.html");
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"| http://www.example.com:8080/start.html"});
  // The exact order matters: "正在准备.." (preparing) comes first, the temp-file caption comes before
  // the start button is disabled, and the check timer starts before the window docks.
  EXPECT_EQ(view.events, (std::vector<std::string>{"caption 正在准备..", "panel 0", "finish off",
                                                    "caption 正在清理临时文件", "start off", "top", "finish on",
                                                    "timer 5000", "dock", "top"}));
  // A successful start shows no message box.
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(CaptureTest, LocalAndInternationalSitesGetAFolderAndTheBrowserAnAsciiAddress) {
  struct Row {
    std::string box;     // GBK, as typed
    std::string folder;  // below the save folder, as on disk (UTF-8)
    std::string url_txt;
    std::string opened;  // what the browser is given
  };
  // Colons in an IPv6 host become underscores in the folder. An international host keeps its
  // Unicode folder name, while url.txt and the browser get the xn-- form and the path is
  // percent-encoded as UTF-8 bytes.
  const Row rows[] = {
      {"http://localhost:8080/", "localhost_8080", "localhost:8080", "http://localhost:8080/"},
      {"http://[::1]:8080/a.html", "[__1]_8080", "[::1]:8080", "http://[::1]:8080/a.html"},
      {G("http://中文.测试/页.html"), "中文.测试", "xn--fiq228c.xn--0zwm56d",
       "http://xn--fiq228c.xn--0zwm56d/%E9%A1%B5.html"},
  };
  // All rows share one AppState; closing the panel after each row ends that capture before the
  // next controller starts.
  for (const Row& r : rows) {
    launcher.opened.clear();
    CaptureController capture(state, services, shell, proxy, view, options);
    ASSERT_TRUE(capture.RunStart(Inputs(r.box))) << GbkToUtf8(r.box);
    const std::string folder = box / ("save/" + r.folder);
    // value_or turns a missing url.txt into "(none)", so the failure shows that instead of an
    // empty string.
    EXPECT_EQ(std::string(fs::ReadWhole(Utf8ToGbk(folder) + "/url.txt").value_or("(none)")), r.url_txt) << r.folder;
    EXPECT_EQ(launcher.opened, std::vector<std::string>{"| " + r.opened}) << r.folder;
    capture.CloseCapturePanel();
  }
  // A broken name is refused, and no folder is made for it.
  AppState fresh;
  fresh.SetSaveFolder(box / "save/");
  CaptureController capture(fresh, services, shell, proxy, view, options);
  // "测." ends in an empty label, so the name is refused before any folder is made.
  EXPECT_FALSE(capture.RunStart(Inputs(G("http://测./"))));
  EXPECT_EQ(notifier.Texts().back(), G("请输入正确的域名!"));
  EXPECT_FALSE(fs::Exists(Utf8ToGbk(box / "save/测.")));
}

TEST_F(CaptureTest, FinishClearsTheProxyClosesTheListenerAndOffersANewStart) {
  CaptureController capture(state, services, shell, proxy, view, options);
  ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com/")));
  // Cleared here so that only the events caused by FinishCapture are compared.
  view.events.clear();
  capture.FinishCapture();
  EXPECT_EQ(capture.State(), CaptureState::Finished);
  EXPECT_EQ(ProxyServer(), "");
  EXPECT_FALSE(proxy.IsOpen());
  // Finishing switches to panel page 1 and turns the caption back to "现在开始" (start now) with the
  // start button enabled.
  EXPECT_EQ(view.events, (std::vector<std::string>{"page 1", "caption 现在开始", "start on"}));
  EXPECT_EQ(capture.StartCaption(), G("现在开始"));

  // A later start opens the listener again before the system proxy points at it.
  ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com/")));
  EXPECT_TRUE(proxy.IsOpen());
  EXPECT_EQ(ProxyServer(), "127.0.0.1:8888");
  capture.CloseCapturePanel();
  EXPECT_EQ(capture.State(), CaptureState::Idle);

  // When it cannot be opened again, the start stops before the proxy is set.
  proxy.next = ListenStatus::BindFailed;
  EXPECT_FALSE(capture.RunStart(Inputs("http://www.example.com/")));
  EXPECT_EQ(ProxyServer(), "");
  // Only this one box appears, because the two earlier starts succeeded silently.
  EXPECT_EQ(notifier.Texts(), std::vector<std::string>{G("不能绑定8888端口")});
}

// With no program to copy, the start still writes url.txt and completes; the two rounds show that
// the notice is given on the first start only.
TEST_F(CaptureTest, WithoutTheSitepreviewProgramTheCopyIsMadeAndTheFirstStartSaysSo) {
  options.sitepreview_program.clear();  // none was found
  CaptureController capture(state, services, shell, proxy, view, options);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com/"))) << round;
    EXPECT_EQ(fs::ReadWhole(box / "save/www.example.com/url.txt"), "www.example.com");
    EXPECT_FALSE(fs::Exists(box / "save/www.example.com/sitepreview"));
    capture.FinishCapture();
  }
  EXPECT_EQ(notifier.Texts(), std::vector<std::string>{MissingSitepreviewText()});
}

// Checks the order inside a start: the site folder is made, then the proxy is set and verified,
// and only after that are files written and the browser opened.
TEST_F(CaptureTest, AFailedProxySettingEndsTheStartBeforeAnyFileIsWritten) {
  // Another program keeps rewriting ProxyServer.
  class Stubborn : public sysint::FileRegistry {
   public:
    Stubborn() : FileRegistry("") {}
    bool SetValue(sysint::RegRoot r, std::string_view k, std::string_view n, const sysint::RegValue& v) override {
      // Any write to ProxyServer stores "other:1" instead, so reading the value back never matches
      // what the controller asked for.
      return FileRegistry::SetValue(r, k, n, n == "ProxyServer" ? sysint::RegSz("other:1") : v);
    }
  } stubborn;
  // The same services as the fixture, except for the registry; the last entry returns its argument
  // unchanged.
  ShellServices s{notifier, stubborn, hook, launcher, runner, [](std::string_view a) { return std::string(a); }};
  CaptureController capture(state, s, shell, proxy, view, options);
  EXPECT_FALSE(capture.RunStart(Inputs("http://www.example.com/")));
  const std::string folder = box / "save/www.example.com";
  EXPECT_TRUE(fs::IsDirectory(folder));  // made before the proxy was set
  EXPECT_FALSE(fs::Exists(folder + "/url.txt"));
  EXPECT_FALSE(fs::Exists(folder + "/sitepreview"));
  EXPECT_TRUE(launcher.opened.empty());
  // After the failure the window is back in its ready state: start caption restored and the start
  // button enabled last.
  EXPECT_EQ(capture.StartCaption(), G("现在开始"));
  EXPECT_EQ(view.events.back(), "start on");
  EXPECT_EQ(notifier.Texts().size(), 1u);
}

// A directory is placed where a file must go, so that write fails with "Is a directory". The test
// expects one error report and one box naming the file, and expects the system proxy to be cleared
// again with no browser opened.
TEST_F(CaptureTest, ASiteFolderThatTakesNoFileStopsTheStartAndSaysWhy) {
  struct Row {
    const char* blocked;  // made a folder where the start writes a file
    const char* file;
  };
  for (const Row& r : {Row{"url.txt", "url.txt"}, Row{"sitepreview", "sitepreview"}}) {
    const std::string folder = box / "save/www.example.com";
    fs::DeleteTree(folder);
    // The inner directory keeps the blocking entry non-empty.
    fs::MakeDirs(folder + "/" + r.blocked + "/inside");
    const std::size_t shown = notifier.Texts().size();
    RecordingReportSink reports;
    // For this scope, reports go to the recording sink so the error entry can be inspected.
    ScopedReportSink reporting(&reports);
    CaptureController capture(state, services, shell, proxy, view, options);
    EXPECT_FALSE(capture.RunStart(Inputs("http://www.example.com/"))) << r.file;
    const auto reported = reports.Entries();
    ASSERT_EQ(reported.size(), 1u) << r.file;
    EXPECT_EQ(reported[0].level, ReportLevel::Error);
    const std::string& said = reported[0].text;
    EXPECT_TRUE(said.starts_with("cannot write " + box.Path()) &&
                said.ends_with("www.example.com/" + std::string(r.file) + ": Is a directory"))
        << said;
    ASSERT_EQ(notifier.Texts().size(), shown + 1) << r.file;
    const std::string text = notifier.Texts().back();
    EXPECT_NE(text.find(r.file), std::string::npos) << text;
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
    EXPECT_EQ(ProxyServer(), "") << "the system proxy is put back";
    EXPECT_TRUE(launcher.opened.empty()) << r.file;
  }
}

TEST_F(CaptureTest, ARefusedAddressStartsNothingAndSaysSoOnce) {
  // The cases are a name with no dot, a misspelled scheme, blanks only, and a scheme with no host.
  const char* const refused[] = {"nodot", "htp://x", "   ", "http://"};
  CaptureController capture(state, services, shell, proxy, view, options);
  // Before any site and after a finished one: neither gets a folder, a proxy or a browser.
  for (bool after_a_site : {false, true}) {
    // In the second pass a site has run and been closed, and its folder is deleted, so the empty
    // save folder at the end of each case reflects only the refused start.
    if (after_a_site) {
      ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com/")));
      capture.CloseCapturePanel();
      fs::DeleteTree(box / "save/www.example.com");
    }
    // A refused start must leave the previous site's host and folder as they were.
    const SiteValues site_before = state.Site();
    for (const char* address : refused) {
      SCOPED_TRACE(std::string(address) + (after_a_site ? " after a site" : ""));
      const std::size_t shown = notifier.Texts().size();
      launcher.opened.clear();
      view.events.clear();
      EXPECT_FALSE(capture.RunStart(Inputs(address)));
      ASSERT_EQ(notifier.Texts().size(), shown + 1);  // one box, whatever the address
      EXPECT_EQ(notifier.Texts().back(), G("请输入正确的域名!"));
      EXPECT_EQ(capture.State(), CaptureState::Idle);
      EXPECT_EQ(capture.StartCaption(), G("现在开始"));
      // The only visible change is the caption flipping to "preparing" and back, with the start
      // button enabled again.
      EXPECT_EQ(view.events, (std::vector<std::string>{"caption 正在准备..", "caption 现在开始", "start on"}));
      EXPECT_TRUE(launcher.opened.empty());
      EXPECT_EQ(ProxyServer(), "");
      EXPECT_EQ(state.Site().host, site_before.host);
      EXPECT_EQ(state.Site().folder, site_before.folder);
      EXPECT_TRUE(fs::ListDir(box / "save").empty());
    }
  }
}

// The tick compares the capture counter with its value at start; no change means no page came
// through the proxy.
TEST_F(CaptureTest, TheCheckTickComplainsOnlyWhenNoRequestCameThrough) {
  CaptureController capture(state, services, shell, proxy, view, options);
  ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com/")));
  view.events.clear();
  capture.CheckTick();
  ASSERT_EQ(notifier.Messages().size(), 1u);
  const Message m = notifier.Messages()[0];
  EXPECT_EQ(m.icon, MsgIcon::Question);
  // The box asks a question and opens by saying no page download was detected, listing the IE
  // proxy setting as the first cause.
  EXPECT_TRUE(StartsWith(m.text, G("没有检测到有页面文件在下载！ 可能是以下问题造成！\r\n\r\n1. 您的IE设置代理失败")));
  // No support group is set, so no line invites the user to one.
  EXPECT_TRUE(EndsWith(m.text, G("HTTP代理127.0.0.1 端口为8888 ")));
  EXPECT_FALSE(Contains(m.text, G("请加QQ群")));
  // The window is raised above others to show the box and then loses topmost again.
  EXPECT_EQ(view.events, (std::vector<std::string>{"top", "restore", "not top"}));

  ASSERT_TRUE(capture.RunStart(Inputs("http://www.example.com/")));
  // Bumping the counter stands for a request passing the proxy, so this tick adds no box.
  state.capture_counter++;
  capture.CheckTick();
  EXPECT_EQ(notifier.Messages().size(), 1u);
  // The message text is built from whatever port it is given.
  EXPECT_TRUE(Contains(CaptureController::CheckMessage(9001), G("端口为9001 ")));
}

TEST_F(CaptureTest, StartOnItsOwnThreadAndNoSecondStartWhileThePanelIsShown) {
  CaptureController capture(state, services, shell, proxy, view, options);
  CaptureInputs in = Inputs("http://www.example.com/");
  in.chat_panel_shown = true;
  // StartCapture runs the start on its own thread, and WaitForStart blocks until it is done.
  capture.StartCapture(in);
  capture.WaitForStart();
  EXPECT_EQ(capture.State(), CaptureState::Capturing);
  // A shown chat panel is hidden before anything else the start does.
  EXPECT_EQ(view.events.front(), "hide chat");
  // With the capture panel marked as shown, a second start is refused, but the options in the
  // inputs are still copied into the state first.
  in.capture_panel_shown = true;
  in.only_this_domain = false;
  in.process_page_parameters = true;
  EXPECT_FALSE(capture.RunStart(in));
  EXPECT_FALSE(state.only_this_domain);        // taken before the check
  EXPECT_TRUE(state.process_page_parameters);  // likewise
  // The refused start opened no second browser.
  EXPECT_EQ(launcher.opened.size(), 1u);
}

}  // namespace
}  // namespace sg::shell
