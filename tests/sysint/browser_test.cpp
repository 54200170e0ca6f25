/*
 * Tests how OpenInInternetExplorer finds a browser and hands it the address. FakeLauncher scripts
 * file checks and environment and records shell opens and spawns; with pass_through set, the base
 * ShellOpen runs and reaches the recorded Spawn. The second group starts real programs through a
 * WatchedBrowserLauncher and waits on another thread for its failure callback.
 */
#include "sysint/browser.h"
#include "sysint/browser_watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace sg::sysint {
namespace {

// Records what would be started; files and environment are scripted.
class FakeLauncher : public BrowserLauncher {
 public:
  using BrowserLauncher::BrowserLauncher;
  bool FileExists(const std::string& path) const override { return files.count(path) != 0; }
  std::string Env(const char* name) const override {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  // Every attempt is recorded, failed ones too; only programs named in startable report success.
  bool Spawn(const std::vector<std::string>& argv) override {
    spawned.push_back(argv);
    return startable.count(argv[0]) != 0;
  }
  void ShellOpen(const std::string& file, const std::string& parameters) override {
    opened.emplace_back(file, parameters);
    if (pass_through) BrowserLauncher::ShellOpen(file, parameters);
  }
  std::set<std::string> files;
  std::map<std::string, std::string> env;
  std::set<std::string> startable;
  bool pass_through = false;
  std::vector<std::pair<std::string, std::string>> opened;
  std::vector<std::vector<std::string>> spawned;
};

// The two standard install paths, tried C before D.
constexpr const char* kC = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
constexpr const char* kD = "D:\\Program Files\\Internet Explorer\\iexplore.exe";

TEST(OpenInInternetExplorer, SchemeRuleAndOneSpaceBeforeTheAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"www.example.com", " http://www.example.com"},
      {"https://www.example.com/a", " https://www.example.com/a"},  // begins with "http": unchanged
      {"http://127.0.0.1:4416/x.html", " http://127.0.0.1:4416/x.html"},
      {"HTTP://www.example.com", " http://HTTP://www.example.com"},  // the check is case-sensitive
      {"", " http://"},
  };
  // An empty registry, so in these cases only the file check on kC decides the program.
  FileRegistry reg("");
  for (const auto& [in, params] : cases) {
    // A fresh launcher per case, so opened holds only this call.
    FakeLauncher l(reg);
    l.files = {kC};
    OpenInInternetExplorer(in, l);
    ASSERT_EQ(l.opened.size(), 1u);
    EXPECT_EQ(l.opened[0].first, kC);
    EXPECT_EQ(l.opened[0].second, params) << in;
  }
}

TEST(OpenInInternetExplorer, CandidatesInOrderWithPercentOneRemoved) {
  FileRegistry reg("");
  // The ClassesRoot command is tried before the LocalMachine ftp command; each %1 is cut out with
  // its spaces left, so "/opt/ftp/browser %1 -x %1" becomes "/opt/ftp/browser  -x ".
  reg.SetValue(RegRoot::ClassesRoot, "\\Applications\\iexplore.exe\\shell\\open\\command", "",
               RegSz("\"/opt/ie/iexplore\" %1"));
  reg.SetValue(RegRoot::LocalMachine, "SOFTWARE\\Classes\\ftp\\shell\\open\\command", "",
               RegSz("/opt/ftp/browser %1 -x %1"));
  struct Case {
    std::set<std::string> files;
    bool hkcr;
    std::string expected;
  };
  const Case cases[] = {
      {{kC, kD}, true, kC},
      {{kD}, true, kD},
      {{}, true, "\"/opt/ie/iexplore\" "},  // quotes and trailing space stay in the found path
      {{}, false, "/opt/ftp/browser  -x "},
  };
  for (const auto& c : cases) {
    // Once deleted, the key stays gone for the rest of the loop, so the case without it has to
    // come last.
    if (!c.hkcr) RegDelete(reg, RegRoot::ClassesRoot, "\\Applications\\iexplore.exe\\shell\\open\\command\\");
    FakeLauncher l(reg);
    l.files = c.files;
    OpenInInternetExplorer("a.com", l);
    ASSERT_EQ(l.opened.size(), 1u);
    EXPECT_EQ(l.opened[0].first, c.expected);
  }
}

TEST(OpenInInternetExplorer, ABrowserInTheStandardPlaceMeansNoRegistryRead) {
  class Counting : public FileRegistry {
   public:
    Counting() : FileRegistry("") {}
    // Counts every registry lookup, including those that find nothing.
    std::optional<RegValue> GetValue(RegRoot root, std::string_view key, std::string_view name) const override {
      ++reads;
      return FileRegistry::GetValue(root, key, name);
    }
    mutable int reads = 0;
  } reg;
  FakeLauncher l(reg);
  l.files = {kC};
  OpenInInternetExplorer("a.com", l);
  EXPECT_EQ(reg.reads, 0);
  l.files.clear();
  OpenInInternetExplorer("a.com", l);
  EXPECT_EQ(reg.reads, 2);  // both registry candidates were asked, and both were empty
  EXPECT_EQ(l.opened.back().first, "");
}

TEST(OpenInInternetExplorer, TheFoundCommandRunsWithTheAddressAsOneArgument) {
  FileRegistry reg("");
  reg.SetValue(RegRoot::ClassesRoot, "\\Applications\\iexplore.exe\\shell\\open\\command", "",
               RegSz("\"/opt/my browser\" %1"));
  FakeLauncher l(reg);
  l.pass_through = true;
  l.startable = {"/opt/my browser"};
  // The address holds a space, yet the spawned argv keeps it as one element and the program path
  // loses its quotes.
  OpenInInternetExplorer("a.com/x y", l);
  ASSERT_EQ(l.spawned.size(), 1u);
  EXPECT_EQ(l.spawned[0], (std::vector<std::string>{"/opt/my browser", "http://a.com/x y"}));
}

TEST(OpenInInternetExplorer, WithoutABrowserFallsBackToOurVariableThenBrowserThenXdgOpen) {
  FileRegistry reg("");
  struct Case {
    std::map<std::string, std::string> env;
    std::set<std::string> startable;
    std::vector<std::vector<std::string>> expected;
  };
  const std::string a = "http://a.com";
  // SITEGRAB_BROWSER is split on spaces with the address appended; BROWSER is a colon-separated
  // list tried in turn with %s replaced by the address; with neither set, xdg-open is tried.
  const Case cases[] = {
      {{{"SITEGRAB_BROWSER", "chromium --headless"}, {"BROWSER", "firefox"}},
       {"chromium"},
       {{"chromium", "--headless", a}}},
      {{{"BROWSER", "nope:firefox --new-window %s"}}, {"firefox"}, {{"nope", a}, {"firefox", "--new-window", a}}},
      {{}, {"xdg-open"}, {{"xdg-open", a}}},
      // A variable whose program cannot be started hands over to the next choice.
      {{{"SITEGRAB_BROWSER", "missing"}}, {"xdg-open"}, {{"missing", a}, {"xdg-open", a}}},
      // No "%s" substitution in our own variable: the address is always last.
      {{{"SITEGRAB_BROWSER", "run %s"}}, {"run"}, {{"run", "%s", a}}},
  };
  for (const auto& c : cases) {
    FakeLauncher l(reg);
    l.pass_through = true;
    l.env = c.env;
    l.startable = c.startable;
    OpenInInternetExplorer("a.com", l);
    EXPECT_EQ(l.spawned, c.expected);
  }
}

TEST(BrowserEmulation, WrittenAndRemovedUnderTheProgramsFileName) {
  FileRegistry reg("");
  SetBrowserEmulation(reg, "sitegrab");
  auto v = reg.GetValue(RegRoot::CurrentUser, kBrowserEmulationKey, "sitegrab");
  ASSERT_TRUE(v);
  EXPECT_EQ(DwordOf(*v), 10001u);
  RemoveBrowserEmulation(reg, "sitegrab");
  EXPECT_FALSE(reg.GetValue(RegRoot::CurrentUser, kBrowserEmulationKey, "sitegrab"));
  // The key itself survives both removals; only the value goes.
  RemoveBrowserEmulation(reg, "sitegrab");  // the second call finds nothing and does nothing
  EXPECT_TRUE(reg.KeyExists(RegRoot::CurrentUser, kBrowserEmulationKey));
}

}  // namespace
}  // namespace sg::sysint


namespace sg::sysint {
namespace {

// Real programs started through the watched launcher; the browser is chosen by the
// scripted environment, and programs named in missing count as not installed.
class ScriptedWatch : public WatchedBrowserLauncher {
 public:
  using WatchedBrowserLauncher::WatchedBrowserLauncher;
  std::string Env(const char* name) const override {
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  }
  // Programs named in missing fail with -1 as if they could not be started; all others go to the
  // real start.
  int Start(const std::vector<std::string>& argv) override {
    return missing.count(argv[0]) ? -1 : WatchedBrowserLauncher::Start(argv);
  }
  std::map<std::string, std::string> env;
  std::set<std::string> missing;
};

TEST(WatchedBrowserLauncher, TellsTheAddressWhenNoBrowserStartsOrItFailsAtOnce) {
  struct Case {
    const char* why;
    const char* own_browser;  // $SITEGRAB_BROWSER
    bool xdg_open_missing;
    bool told;
  };
  const Case cases[] = {
      {"the browser runs", "true", false, false},
      {"the browser refuses to run", "false", false, true},
      {"the browser is killed by a signal", "sh -c kill${IFS}-9${IFS}$$ x", false, true},
      {"nothing can be started", "/nonexistent/browser", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::mutex mutex;
    std::condition_variable told_cv;
    std::vector<std::string> told;
    FileRegistry registry("");
    {
      // The callback may run on another thread, hence the mutex and condition variable around
      // told.
      ScriptedWatch launcher(registry, [&](const std::string& address) {
        std::lock_guard lock(mutex);
        told.push_back(address);
        told_cv.notify_all();
      });
      launcher.env["SITEGRAB_BROWSER"] = c.own_browser;
      if (c.xdg_open_missing) launcher.missing.insert("xdg-open");
      OpenInInternetExplorer("www.example.org/a b", launcher);
      std::unique_lock lock(mutex);
      // Waits up to 10 s when a tell is expected and 1 s when none is, long enough to catch a
      // late, wrong tell.
      told_cv.wait_for(lock, std::chrono::seconds(c.told ? 10 : 1), [&] { return !told.empty(); });
    }
    EXPECT_EQ(told, c.told ? std::vector<std::string>{"http://www.example.org/a b"} : std::vector<std::string>{});
  }
  EXPECT_NE(BrowserFailedText("http://x/").find("http://x/"), std::string::npos);
}

}  // namespace
}  // namespace sg::sysint
