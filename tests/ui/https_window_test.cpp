// "捕获HTTPS" from the window, with the real capture proxy (listening since the window
// opened, as in the program), a loopback HTTPS origin with an authority of the test's
// own, and curl as the browser: a start with the box ticked opens the next CONNECT up
// and stores what it fetches; a start without it goes back to plain tunnels.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <thread>

#include "base/fs.h"
#include "base/text.h"
#include "child_process.h"
#include "shell/capture_control.h"
#include "shell/local_ca_setup.h"
#include "tls_origin.h"
#include "window_fixture.h"

namespace sg::ui::test {
namespace {

std::string ReadFile(const std::string& path) { return fs::ReadWhole(path).value_or(""); }

std::string Reply(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

class HttpsWindowTest : public WindowFixture {
 protected:
  void SetUp() override {
    if (sg::test::FindProgram("curl").empty()) GTEST_SKIP() << "curl is not installed";
    origin.Route("/page.html", Reply(kPage));
    origin.Route("/other.html", Reply(kPage));
    ASSERT_TRUE(origin.Start());
    state.network.proxy_port = 0;
    real_proxy.tunnel_ports = {origin.Port()};
    MainWindowParts p{state, services, real_proxy, preview};
    p.spawn = parts.spawn;
    p.preview_base = parts.preview_base;
    // The program's own preparation, with the test origin's authority trusted beside the
    // system's store.
    p.capture_options.prepare_https = [this](std::string& error) {
      return shell::PrepareHttpsRecording(origin.CaPath(), error);
    };
    // A program to place into the site folder, so that no box says it is missing.
    ASSERT_TRUE(fs::WriteWhole(box / "sitepreview", "#!/bin/sh\n"));
    p.capture_options.sitepreview_program = box / "sitepreview";
    window = std::make_unique<MainWindow>(p);
    window->Start();
    window->Shell().WaitForPrepare();
    Show();
    Click("按钮11");
    ASSERT_TRUE(real_proxy.IsOpen());
  }
  ~HttpsWindowTest() override { window.reset(); }  // before the proxy it uses

  std::string Url(const std::string& path) { return "https://127.0.0.1:" + std::to_string(origin.Port()) + path; }

  void StartCapture() {
    C<QLineEdit>("编辑框1")->setText(QString::fromStdString(Url("/page.html")));
    Click("按钮1");
    window->Capture().WaitForStart();
    Settle();
    ASSERT_EQ(window->Capture().State(), shell::CaptureState::Capturing);
  }
  // Back to the start form: restored, the capture finished and its panel closed.
  void EndCapture() {
    Click("按钮16");
    Click("按钮8");
  }

  // curl through the proxy, trusting only ca; its exit status.
  int Curl(const std::string& path, const std::string& ca) {
    return sg::test::RunProgram({sg::test::FindProgram("curl"), "-sS", "--proxy",
                                 "http://127.0.0.1:" + std::to_string(real_proxy.Port()), "--cacert", ca, "-o",
                                 box / "out", Url(path)},
                                60, {}, box / "curl.err");
  }
  std::string Stored(const std::string& name) { return fs::NativePath(state.Site().folder) + "/" + name; }
  bool WaitStored(const std::string& name) {
    for (int i = 0; i < 3000; ++i) {
      if (fs::Exists(Stored(name))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static constexpr const char* kPage = "<html><body>recorded over HTTPS</body></html>";
  sg::test::TlsOrigin origin{box / "origin-ca"};
  shell::CaptureControl real_proxy{state};
};

TEST_F(HttpsWindowTest, TheTickedBoxOpensTunnelsOfTheRunningProxyAndUntickingClosesThem) {
  const std::string our_ca = shell::LocalCaFolder() + "/sitegrab-ca.pem";
  Click("选择框6");
  ASSERT_TRUE(C<QCheckBox>("选择框6")->isChecked());
  StartCapture();
  EXPECT_TRUE(notifier.Texts().empty());  // the authority was made without a word
  ASSERT_TRUE(fs::Exists(our_ca));
  // The browser trusts our authority, not the origin's: the proxy is in the middle.
  ASSERT_EQ(Curl("/page.html", our_ca), 0) << ReadFile(box / "curl.err");
  EXPECT_EQ(ReadFile(box / "out"), kPage);
  ASSERT_TRUE(WaitStored("page.html")) << Stored("page.html");
  EXPECT_EQ(ReadFile(Stored("page.html")), kPage);
  EndCapture();

  Click("选择框6");
  ASSERT_FALSE(C<QCheckBox>("选择框6")->isChecked());
  StartCapture();
  // A plain tunnel again: the origin's own certificate reaches the browser, and nothing
  // of what passes is stored.
  EXPECT_NE(Curl("/other.html", our_ca), 0);
  ASSERT_EQ(Curl("/other.html", origin.CaPath()), 0) << ReadFile(box / "curl.err");
  EXPECT_EQ(ReadFile(box / "out"), kPage);
  EndCapture();
  EXPECT_FALSE(fs::Exists(Stored("other.html")));
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(HttpsWindowTest, ARecordingThatCannotBeMadeIsSaidAndTheCaptureTunnels) {
  // A file where the authority's folder belongs.
  const std::string ca = shell::LocalCaFolder();
  ASSERT_TRUE(fs::MakeDirs(ca.substr(0, ca.rfind('/'))));
  ASSERT_TRUE(fs::WriteWhole(ca, "in the way"));
  Click("选择框6");
  StartCapture();
  ASSERT_EQ(notifier.Texts().size(), 1u);
  EXPECT_EQ(notifier.Texts().back().rfind(G("无法捕获HTTPS："), 0), 0u) << GbkToUtf8(notifier.Texts().back());
  ASSERT_EQ(Curl("/page.html", origin.CaPath()), 0) << ReadFile(box / "curl.err");
  EXPECT_EQ(ReadFile(box / "out"), kPage);
  EndCapture();
  EXPECT_FALSE(fs::Exists(Stored("page.html")));
}

}  // namespace
}  // namespace sg::ui::test
