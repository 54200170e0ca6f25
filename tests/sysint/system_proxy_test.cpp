/*
 * Drives SetSystemProxy through a SystemProxyEnv built from an in-memory FileRegistry, a recording
 * desktop hook, a recording notifier and a source of dial-up names. The tests check which registry
 * values are written or deleted, the exact sequence of hook calls around the read-back of
 * ProxyServer, and the single message shown for each failure. FileRegistry subclasses override
 * SetValue to stand for software that rewrites ProxyServer, or for a user who cannot write
 * machine-wide keys. The last fixture puts GnomeProxyHook over fake gsettings in place of the
 * hook.
 */
#include "sysint/system_proxy.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fakes.h"

namespace sg::sysint {
namespace {

// It is held as a std::string so that a value name can be appended with + to form the full path
// that RegReadText takes.
const std::string kSettings = kInternetSettings;

// Returns ProxyEnable under the given key as a number, or nullopt when no such value exists.
std::optional<std::uint32_t> Dword(const Registry& reg, RegRoot root, const std::string& key) {
  auto v = reg.GetValue(root, key, "ProxyEnable");
  return v ? DwordOf(*v) : std::nullopt;
}

// A registry whose ProxyServer some other software keeps at a value of its own.
class StubbornRegistry : public FileRegistry {
 public:
  StubbornRegistry() : FileRegistry("") {}
  // Any value written under the name ProxyServer is swapped for forced, in any root or key, so the
  // read-back in SetSystemProxy sees forced and not the address that was asked for.
  bool SetValue(RegRoot root, std::string_view key, std::string_view name, const RegValue& value) override {
    if (name == "ProxyServer") return FileRegistry::SetValue(root, key, name, RegSz(forced));
    return FileRegistry::SetValue(root, key, name, value);
  }
  std::string forced;
};

struct ProxyFixture : ::testing::Test {
  FileRegistry reg{""};
  test::RecordingHook hook;
  RecordingNotifier notifier;
  std::vector<std::string> dial_ups;
  // The lambda returns dial_ups as it is at call time, so a test can fill the member after the
  // fixture is built.
  SystemProxyEnv env{reg, hook, notifier, [this] { return dial_ups; }};
};

TEST_F(ProxyFixture, SetWritesEveryValueThenCallsTheDesktopTwiceAroundTheReadBack) {
  dial_ups = {"Dial A", "\xb2\xa6\xba\xc5"};  // a GBK connection name
  ASSERT_TRUE(SetSystemProxy("127.0.0.1:9999", env));
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, kSettings + "\\ProxyServer"), "127.0.0.1:9999");
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, kSettings + "\\ProxyOverride"),
            "http://127.0.0.1;http://localhost;<local>");
  EXPECT_EQ(Dword(reg, RegRoot::CurrentUser, kSettings), 1u);
  for (const char* key : kHardwareProfileKeys) EXPECT_EQ(Dword(reg, RegRoot::LocalMachine, key), 1u) << key;
  // The key paths exactly as the platform had them, lower-case "windows" included.
  EXPECT_STREQ(kHardwareProfileKeys[0],
               "ControlSet001\\Hardware Profiles\\0001\\Software\\Microsoft\\windows\\CurrentVersion\\Internet Settings");
  for (const auto& name : dial_ups) {
    auto v = reg.GetValue(RegRoot::CurrentUser, kConnections, name);
    ASSERT_TRUE(v) << name;
    EXPECT_EQ(v->type, RegType::Binary);
    EXPECT_EQ(v->data, DialUpProxySettings());  // carries 127.0.0.1:8888 whatever was asked
  }
  // The pair is a 38 entry carrying 3 and the address, then a 39 entry, and it appears once before
  // the read-back and once after it.
  EXPECT_EQ(hook.calls, (std::vector<std::string>{"38:3:127.0.0.1:9999:", "39", "38:3:127.0.0.1:9999:", "39"}));
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST_F(ProxyFixture, ClearSwitchesToDirectAndDeletesTheDialUpValues) {
  dial_ups = {"Dial A"};
  ASSERT_TRUE(SetSystemProxy("127.0.0.1:8888", env));
  hook.calls.clear();
  ASSERT_TRUE(SetSystemProxy("", env));
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, kSettings + "\\ProxyServer"), "");
  EXPECT_TRUE(reg.GetValue(RegRoot::CurrentUser, kSettings, "ProxyServer"));  // written empty, not removed
  EXPECT_EQ(RegReadText(reg, RegRoot::CurrentUser, kSettings + "\\ProxyOverride"), kProxyOverride);
  EXPECT_EQ(Dword(reg, RegRoot::CurrentUser, kSettings), 0u);
  for (const char* key : kHardwareProfileKeys) EXPECT_EQ(Dword(reg, RegRoot::LocalMachine, key), 0u);
  EXPECT_FALSE(reg.GetValue(RegRoot::CurrentUser, kConnections, "Dial A"));
  // A clear gives a 38 entry carrying 1 and an empty address, again in two pairs.
  EXPECT_EQ(hook.calls, (std::vector<std::string>{"38:1::", "39", "38:1::", "39"}));
}

TEST_F(ProxyFixture, ClearingANeverSetProxyAndNoDialUpsSucceedsWritingNoConnection) {
  ASSERT_TRUE(SetSystemProxy("", env));
  // With no dial-up names nothing is written under kConnections, so that key is never created.
  EXPECT_FALSE(reg.KeyExists(RegRoot::CurrentUser, kConnections));
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST(SetSystemProxyRights, WithoutMachineWideRightsTheUserSettingStillSucceeds) {
  // Every HKEY_LOCAL_MACHINE write fails, as it does for a user without administrator rights.
  class UserOnly : public FileRegistry {
   public:
    UserOnly() : FileRegistry("") {}
    bool SetValue(RegRoot root, std::string_view key, std::string_view name, const RegValue& value) override {
      return root != RegRoot::LocalMachine && FileRegistry::SetValue(root, key, name, value);
    }
  } reg;
  test::RecordingHook hook;
  RecordingNotifier notifier;
  SystemProxyEnv env{reg, hook, notifier, nullptr};
  EXPECT_TRUE(SetSystemProxy("127.0.0.1:8888", env));
  EXPECT_TRUE(SetSystemProxy("", env));
  // The short-circuit returns false before FileRegistry is reached, so no machine-wide key is ever
  // created.
  EXPECT_FALSE(reg.KeyExists(RegRoot::LocalMachine, kHardwareProfileKeys[2]));
  EXPECT_TRUE(notifier.Texts().empty());
}

TEST(DialUpProxySettings, BytesAreExact) {
  // The 83 explicit bytes plus 32 zero bytes make the 115 checked below; the explicit length keeps
  // the embedded zero bytes.
  const std::string expected = std::string(
      "\x46\0\0\0" "\x05\0\0\0" "\x03\0\0\0" "\x0e\0\0\0" "127.0.0.1:8888"
      "\x2d\0\0\0" "http://127.0.0.1;127.0.0.1;local;http://local"
      "\0\0\0\0", 83) + std::string(32, '\0');
  EXPECT_EQ(DialUpProxySettings().size(), 115u);
  EXPECT_EQ(DialUpProxySettings(), expected);
}

TEST(SetSystemProxyFailures, EachFailureShowsItsOwnMessageAndReturnsFalse) {
  struct Case {
    const char* name;
    const char* address;
    const char* forced_proxy_server;  // what the read-back finds
    std::deque<bool> option, changed;
    const char* message;
  };
  // Each case makes one check fail: the two read-back cases through forced, and the two hook cases
  // through queued results in which only the entry for the call after the read-back is false.
  const Case cases[] = {
      {"set read-back differs", "127.0.0.1:8888", "127.0.0.1:8080", {}, {},
       "设置IE代理失败(被杀毒软件阻止)，您可以 [关闭杀毒软件重试] 或 [手动设置IE代理]。"},
      {"clear read-back not empty", "", "10.0.0.1:80", {}, {},
       "设置IE代理失败(被杀毒软件阻止)，可能会导致您的浏览器不能连网,您可以手动修改浏览器代理设置。"},
      // The first pair of desktop calls is not checked; only the pair after the read-back.
      {"final proxy option fails", "127.0.0.1:8888", "127.0.0.1:8888", {false, false}, {},
       "设置IE代理：写IE信息失败，您可以手动修改。"},
      {"final settings-changed fails", "", "", {}, {true, false}, "设置IE代理：改变IE信息失败,您可以手动修改。"},
  };
  for (const auto& c : cases) {
    StubbornRegistry reg;
    reg.forced = c.forced_proxy_server;
    test::RecordingHook hook;
    // An empty deque counts as success: in the last case the option calls have no queued results,
    // yet the failure reported is about the settings-changed call.
    hook.option_results = c.option;
    hook.changed_results = c.changed;
    RecordingNotifier notifier;
    SystemProxyEnv env{reg, hook, notifier, nullptr};
    EXPECT_FALSE(SetSystemProxy(c.address, env)) << c.name;
    ASSERT_EQ(notifier.Messages().size(), 1u) << c.name;
    EXPECT_EQ(notifier.Messages()[0].text, G(c.message)) << c.name;
    EXPECT_EQ(notifier.Messages()[0].buttons, MsgButtons::Ok);
    EXPECT_TRUE(notifier.Messages()[0].caption.empty()) << "default caption";
    // Nothing is rolled back: the enable values stay as written.
    EXPECT_EQ(Dword(reg, RegRoot::CurrentUser, kSettings), *c.address ? 1u : 0u) << c.name;
  }
}

TEST(SetSystemProxyFailures, ReadBackIsByteExact) {
  StubbornRegistry reg;
  reg.forced = "127.0.0.1:08888";  // the same address in another form
  test::RecordingHook hook;
  RecordingNotifier notifier;
  SystemProxyEnv env{reg, hook, notifier, nullptr};
  EXPECT_FALSE(SetSystemProxy("127.0.0.1:8888", env));
  EXPECT_EQ(hook.calls.size(), 2u);  // the desktop was told once, before the read-back
}

// The GNOME hook: what it sets, what it keeps, what it puts back.
struct GnomeFixture : ::testing::Test {
  FileRegistry reg{""};
  test::FakeGsettings gs;
  // The same FileRegistry backs SetSystemProxy and the hook, and the hook keeps the user's
  // original desktop settings under kSavedKey.
  GnomeProxyHook hook{gs, reg};
  RecordingNotifier notifier;
  SystemProxyEnv env{reg, hook, notifier, nullptr};
  // The fake keys each value by schema and key joined with a space and stores it in gsettings'
  // printed form, so strings carry single quotes and the port does not.
  std::string Mode() { return gs.values["org.gnome.system.proxy mode"]; }
  std::string Host() { return gs.values["org.gnome.system.proxy.http host"]; }
  std::string Port() { return gs.values["org.gnome.system.proxy.http port"]; }
};

TEST_F(GnomeFixture, SetPointsTheDesktopAtUsAndClearRestoresTheUsersSetting) {
  ASSERT_TRUE(SetSystemProxy("127.0.0.1:8888", env));
  EXPECT_EQ(Mode(), "'manual'");
  EXPECT_EQ(Host(), "'127.0.0.1'");
  EXPECT_EQ(Port(), "8888");
  // A second set (the same run, or the next run after a crash) keeps the user's original.
  ASSERT_TRUE(SetSystemProxy("127.0.0.1:8889", env));
  EXPECT_EQ(Port(), "8889");
  ASSERT_TRUE(SetSystemProxy("", env));
  // These are the values the desktop had before the first set, saved then and put back now.
  EXPECT_EQ(Mode(), "'auto'");
  EXPECT_EQ(Host(), "'corp.proxy'");
  EXPECT_EQ(Port(), "3128");
  // The saved copy is deleted once it has been restored, so a later clear has nothing to put back.
  EXPECT_FALSE(reg.GetValue(RegRoot::CurrentUser, GnomeProxyHook::kSavedKey, "mode"));
}

TEST_F(GnomeFixture, ClearNeverTouchesADesktopTheProgramDidNotSet) {
  ASSERT_TRUE(SetSystemProxy("", env));
  ASSERT_TRUE(SetSystemProxy("", env));
  // Any gsettings set call would mean the hook changed a desktop it never saved; only reads are
  // allowed here.
  for (const auto& call : gs.calls) EXPECT_EQ(call.find("gsettings set"), std::string::npos) << call;
  EXPECT_EQ(Mode(), "'auto'");
}

TEST_F(GnomeFixture, WithoutGsettingsOrTheSchemaTheHookSucceedsDoingNothing) {
  // Covers gsettings missing and gsettings present without the proxy schema. In both, only
  // list-schemas runs, and only once across the set and the clear.
  for (bool installed : {false, true}) {
    test::FakeGsettings other;
    other.installed = installed;
    other.with_schema = false;
    GnomeProxyHook quiet(other, reg);
    SystemProxyEnv quiet_env{reg, quiet, notifier, nullptr};
    EXPECT_TRUE(SetSystemProxy("127.0.0.1:8888", quiet_env));
    EXPECT_TRUE(SetSystemProxy("", quiet_env));
    EXPECT_EQ(other.calls, std::vector<std::string>{"gsettings list-schemas"});  // asked once
  }
  EXPECT_TRUE(notifier.Texts().empty());
}

}  // namespace
}  // namespace sg::sysint
