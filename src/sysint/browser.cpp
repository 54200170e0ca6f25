/*
 * Finds a browser and starts it on an address, and writes or deletes the program's
 * browser-emulation registry value. OpenInInternetExplorer picks a program from two fixed file
 * locations or two registry commands and hands it to BrowserLauncher::ShellOpen. ShellOpen either
 * runs that program or falls back through commands taken from environment variables and then
 * xdg-open. Every file test, environment read and process start goes through the launcher's
 * virtual hooks, so a subclass can record or replace them.
 */
#include "sysint/browser.h"

#include <cstdlib>

#include "base/fs.h"
#include "base/text.h"
#include "sysint/process.h"

namespace sg::sysint {

namespace {

// Drive-letter paths: the base FileExists answers false for them, so unless a subclass answers
// otherwise the registry commands decide.
constexpr const char* kCandidate1 = "C:\\Program Files\\Internet Explorer\\iexplore.exe";
constexpr const char* kCandidate2 = "D:\\Program Files\\Internet Explorer\\iexplore.exe";
constexpr const char* kCandidate3 = "\\Applications\\iexplore.exe\\shell\\open\\command";
constexpr const char* kCandidate4 = "SOFTWARE\\Classes\\ftp\\shell\\open\\command";

// Splits at runs of spaces and tabs only; quotes are not honoured. Empty or blank text gives no
// words.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// A command text with the address after its last word, or (for $BROWSER, whose
// convention allows it) in place of a "%s" word.
std::vector<std::string> CommandFor(std::string_view command, const std::string& address, bool placeholder) {
  std::vector<std::string> argv = SplitWords(command);
  bool placed = false;
  // For example "firefox --new-window" gives {"firefox", "--new-window", address}. A "%s" word is
  // replaced only when placeholder is true; otherwise it stays and the address is appended after
  // it.
  for (auto& a : argv) {
    if (placeholder && a == "%s") {
      a = address;
      placed = true;
    }
  }
  // An empty command yields an empty argv, which the callers skip instead of spawning.
  if (!argv.empty() && !placed) argv.push_back(address);
  return argv;
}

}  // namespace

// Under the current user, the path is the emulation key, a backslash and the program's file name.
void SetBrowserEmulation(Registry& registry, const std::string& program_file_name) {
  RegWrite(registry, RegRoot::CurrentUser, std::string(kBrowserEmulationKey) + "\\" + program_file_name,
           RegDword(kBrowserEmulationValue));
}

void RemoveBrowserEmulation(Registry& registry, const std::string& program_file_name) {
  RegDelete(registry, RegRoot::CurrentUser, std::string(kBrowserEmulationKey) + "\\" + program_file_name);
}

bool BrowserLauncher::FileExists(const std::string& path) const {
  // A colon as second byte marks a drive-letter path.
  if (path.size() >= 2 && path[1] == ':') return false;
  return fs::IsRegularFile(path);
}

std::string BrowserLauncher::Env(const char* name) const {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

bool BrowserLauncher::Spawn(const std::vector<std::string>& argv) { return SpawnDetached(argv); }

void BrowserLauncher::ShellOpen(const std::string& file, const std::string& parameters) {
  // The parameters are one space and the address; the address is one argument.
  std::string address = parameters.substr(parameters.find_first_not_of(' ') == std::string::npos
                                              ? parameters.size()
                                              : parameters.find_first_not_of(' '));
  // A found program is run once with the address; if its start fails, nothing falls back.
  if (!file.empty()) {
    // A registry command keeps its quotes and trailing space; the file is what they hold.
    std::string program = Trim(file);
    if (program.size() >= 2 && program.front() == '"' && program.back() == '"')
      program = program.substr(1, program.size() - 2);
    Spawn({fs::NativePath(program), address});
    return;
  }
  std::string own = Env("SITEGRAB_BROWSER");
  if (!own.empty()) {
    auto argv = CommandFor(own, address, false);
    if (!argv.empty() && Spawn(argv)) return;
  }
  std::string browsers = Env("BROWSER");
  size_t start = 0;
  // $BROWSER is a colon-separated list tried in order. An empty entry, as in "a::b", yields no
  // words and is skipped, and the first program that starts ends the search.
  while (start < browsers.size()) {
    size_t colon = browsers.find(':', start);
    if (colon == std::string::npos) colon = browsers.size();
    auto argv = CommandFor(std::string_view(browsers).substr(start, colon - start), address, true);
    if (!argv.empty() && Spawn(argv)) return;
    start = colon + 1;
  }
  // Last resort; whether it started is not checked here.
  Spawn({"xdg-open", address});
}

void OpenInInternetExplorer(std::string_view address, BrowserLauncher& launcher) {
  std::string target(address);
  if (target.compare(0, 4, "http") != 0) target = "http://" + target;
  std::string path;
  if (launcher.FileExists(kCandidate1)) path = kCandidate1;
  if (path.empty() && launcher.FileExists(kCandidate2)) path = kCandidate2;
  // The registry command's "%1" placeholder is cut out; ShellOpen trims the quotes and trailing
  // space that are left.
  if (path.empty()) path = ReplacedAll(RegReadDefault(launcher.registry(), RegRoot::ClassesRoot, kCandidate3), "%1", "");
  if (path.empty())
    path = ReplacedAll(RegReadDefault(launcher.registry(), RegRoot::LocalMachine, kCandidate4), "%1", "");
  launcher.ShellOpen(path, " " + target);
}

}  // namespace sg::sysint
