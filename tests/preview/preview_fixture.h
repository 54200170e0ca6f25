// A site folder in a sandbox, the site values, and a preview server on 127.0.0.1 port 0.
// Downloads go through the real fetcher, but only to loopback: any other address is
// recorded and answered with nothing, so a test can never reach the internet. What the
// handler reports (refusals) is recorded for the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/report.h"
#include "base/text.h"
#include "preview/preview_server.h"
#include "loopback.h"
#include "sandbox.h"

namespace sg::test {

class PreviewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = box_ / "site";
    fs::MakeDirs(folder_);
    preview::PreviewSite site;
    site.store.site_host = "www.example.com";
    site.store.site_folder = Utf8ToGbk(folder_);
    site.site_domain = "example.com";
    site.online_browse = false;
    site.only_this_domain = false;
    values_.Set(site);
  }
  void TearDown() override {
    if (server_) server_->Stop();
  }

  void Start(preview::PreviewProfile profile = preview::PreviewProfile::Sitegrab()) {
    preview::PreviewServerConfig config;
    config.profile = profile;
    config.port = 0;
    // Short, so that a test of a silent or unfinished client does not wait long.
    config.idle_seconds = 2;
    config.head_seconds = 2;
    config.site = values_.Provider();
    config.fetch = [this](const std::string& address) {
      {
        std::lock_guard lock(mutex_);
        fetched_.push_back(address);
      }
      if (address.rfind("http://127.0.0.1:", 0) != 0) return FetchResult{};
      return preview::FetchWithDefaults(address);
    };
    server_ = std::make_unique<preview::PreviewServer>(config);
    ASSERT_EQ(server_->Start(), preview::StartResult::Started);
  }

  // Files below the site folder; the relative path is a core (GBK) path text, as a
  // decoded request names it.
  void Put(const std::string& relative, const std::string& bytes) {
    const std::string path = Utf8ToGbk(folder_) + "/" + relative;
    fs::MakeDirs(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(fs::WriteWhole(path, bytes)) << path;
  }
  std::string Read(const std::string& relative) {
    return fs::ReadWhole(Utf8ToGbk(folder_) + "/" + relative).value_or("<missing>");
  }
  bool Has(const std::string& relative) { return fs::Exists(Utf8ToGbk(folder_) + "/" + relative); }

  Exchanged Get(const std::string& target, const std::string& extra = {}) {
    return Exchange(server_->BoundPort(), GetRequest(target, extra));
  }
  std::string Base() const { return server_->BaseAddress(); }

  static std::string Redirect(const std::string& location) {
    return "HTTP/1.1 301 Moved Permanently\r\nConnection: close\r\nLocation: " + location + "\r\n\r\n\r\n";
  }
  // kept: the connection stays open after it (else the head says "Connection: close").
  static std::string Ok(const std::string& type, const std::string& body, bool kept = true) {
    return std::string("HTTP/1.1 200 OK\r\nConnection: ") + (kept ? "Keep-Alive" : "close") +
           "\r\nServer: Apache\r\nContent-Type:" + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // A notice as the whole reply: status line, type with its charset, length, close.
  static std::string Notice(const std::string& status, const std::string& notice) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=gbk\r\nContent-Length: " +
           std::to_string(notice.size()) + "\r\nConnection: close\r\n\r\n" + notice;
  }

  std::vector<std::string> Fetched() {
    std::lock_guard lock(mutex_);
    return fetched_;
  }
  // The refusals reported so far.
  std::vector<std::string> Refusals() const {
    std::vector<std::string> lines;
    for (const auto& e : reports_.Entries())
      if (e.text.starts_with("preview: refused ")) lines.push_back(e.text);
    return lines;
  }

  // Before the server, which reports until it stops.
  RecordingReportSink reports_;
  ScopedReportSink reporting_{&reports_};
  Sandbox box_;
  std::string folder_;  // native
  preview::SiteValues values_;
  std::unique_ptr<preview::PreviewServer> server_;
  std::mutex mutex_;
  std::vector<std::string> fetched_;
};

}  // namespace sg::test
