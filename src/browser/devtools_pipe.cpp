/*
 * Starts a headless browser as a child process and speaks the DevTools protocol with it over two
 * pipes, as NUL-terminated JSON messages. Call numbers each command, writes it under the write
 * lock and waits until the reader thread files the answer with that id in answers_. The reader
 * thread splits the incoming stream at each NUL and passes messages without an id to the listener
 * registered for their sessionId. When the reader stops, gone_ wakes every waiting Call. Close
 * ends the browser, joins the reader and removes the temporary profile.
 */
#include "browser/devtools_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"
#include "base/report.h"

namespace sg::browser {
namespace {

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

std::string OnPath(const std::string& name) {
  // A name with a slash is checked as it stands and is never searched on PATH; "./chrome" comes
  // back only if it is executable.
  if (name.find('/') != std::string::npos) return IsExecutable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  // Empty entries, as in "/a::/b" or after a trailing colon, are skipped, so that example tries
  // only /a/name and then /b/name.
  while (from <= list.size()) {
    std::size_t colon = list.find(':', from);
    std::string dir = list.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
    if (!dir.empty() && IsExecutable(dir + "/" + name)) return dir + "/" + name;
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return {};
}

}  // namespace

std::string FindBrowser(const std::string& given) {
  // A given program is looked up alone; if it is not found, the result is empty and the chromium
  // names are not tried.
  if (!given.empty()) return OnPath(given);
  for (const char* name : {"chromium", "chromium-browser"})
    if (std::string found = OnPath(name); !found.empty()) return found;
  return {};
}

DevToolsPipe::~DevToolsPipe() { Close(); }

bool DevToolsPipe::Start(const BrowserLaunch& launch, std::string& error) {
  const std::string program = FindBrowser(launch.program);
  if (program.empty()) {
    error = launch.program.empty() ? "no browser found (chromium is not on PATH; give --browser-path)"
                                   : "the browser " + launch.program + " is not an executable program";
    return false;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/sitegrab-browser-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    error = std::string("cannot make a temporary browser profile: ") + std::strerror(errno);
    return false;
  }
  // Set before the pipes are made, so that Close removes the folder even when a later step fails.
  profile_ = folder;
  std::vector<std::string> args = {program,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-extensions",
                                   "--mute-audio",
                                   "--hide-scrollbars",
                                   "--window-size=1280,900",
                                   "--user-data-dir=" + profile_,
                                   "--remote-debugging-pipe"};
  if (!launch.proxy.empty()) {
    args.push_back("--proxy-server=http://" + launch.proxy);
    args.push_back("--proxy-bypass-list=<-loopback>");  // loopback sites go through the proxy too
  }
  args.insert(args.end(), launch.extra_args.begin(), launch.extra_args.end());
  args.push_back("about:blank");
  std::vector<char*> argv;
  // argv points into the strings of args, which stay alive on this frame until after the fork and
  // exec.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int down[2], up[2];  // down: we write commands; up: the browser writes answers
  // O_CLOEXEC keeps these ends out of the exec'd program; the child's copies on 3 and 4, made by
  // dup2, drop the flag and so are the only ones that survive the exec.
  if (::pipe2(down, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (::pipe2(up, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    ::close(down[0]);
    ::close(down[1]);
    return false;
  }
  // Opened before the fork so that the child needs only dup2; if it fails, the child keeps the
  // parent's standard streams.
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  // Taken before the fork so that the child can compare it with getppid once the death signal is
  // set.
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child: only calls that are safe after a fork, until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the signal was set
    // Moved above 4 first, so that the dup2s below never meet a pipe already on 3 or 4.
    int in = ::fcntl(down[0], F_DUPFD, 10), out = ::fcntl(up[1], F_DUPFD, 10);
    // A child that exits with 127 shows up in Start only as the missing answer to
    // Browser.getVersion.
    if (in < 0 || out < 0 || ::dup2(in, 3) < 0 || ::dup2(out, 4) < 0) ::_exit(127);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Saved before the close calls below, which can change errno.
  const int fork_errno = errno;
  if (null_fd >= 0) ::close(null_fd);
  ::close(down[0]);
  ::close(up[1]);
  if (pid < 0) {
    ::close(down[1]);
    ::close(up[0]);
    error = std::string("cannot start the browser: ") + std::strerror(fork_errno);
    return false;
  }
  pid_ = pid;
  to_browser_ = down[1];
  from_browser_ = up[0];
  // The reader must run before the first Call, or that Call's answer is never filed.
  reader_ = std::thread([this] { ReadLoop(); });
  // The browser answers once it is up; a program that is no browser never does. On a
  // loaded machine the browser takes its time (20 s seen with eight builds running).
  if (!Call("Browser.getVersion", Json::object(), "", std::chrono::seconds(60), &error)) {
    error = "the browser did not start: " + (error.empty() ? std::string("no answer") : error);
    // Close kills the child, joins the reader and removes the profile.
    Close();
    return false;
  }
  return true;
}

std::optional<Json> DevToolsPipe::Call(const std::string& method, const Json& params, const std::string& session,
                                       std::chrono::milliseconds limit, std::string* error) {
  long id;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (gone_) {
      if (error) *error = "the browser has ended";
      return std::nullopt;
    }
    // Taken under mutex_ together with the gone_ check, so a Call made after the reader has
    // stopped fails without writing anything.
    id = next_id_++;
  }
  Json message = {{"id", id}, {"method", method}, {"params", params}};
  if (!session.empty()) message["sessionId"] = session;
  std::string text = message.dump();
  // The NUL ends each message; ReadLoop splits the answers at the same byte.
  text.push_back('\0');
  {
    // A lock of its own keeps the bytes of two messages from interleaving, while the reader can
    // still file answers during a slow write.
    std::lock_guard<std::mutex> hold(write_mutex_);
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(to_browser_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (error) *error = "the browser's pipe is closed";
        return std::nullopt;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  std::unique_lock<std::mutex> hold(mutex_);
  // notify_all wakes every waiter, so the predicate looks again for this call's own id. An answer
  // found together with gone_ is still returned.
  const bool came = answered_.wait_for(hold, limit, [&] { return gone_ || answers_.count(id) > 0; });
  auto it = answers_.find(id);
  if (!came || it == answers_.end()) {
    if (error) *error = gone_ ? "the browser has ended" : method + " got no answer in time";
    return std::nullopt;
  }
  Json answer = std::move(it->second);
  answers_.erase(it);
  // An error reply gives nullopt with its message; a success without a result gives an empty
  // object, so the optional alone tells success from failure.
  if (answer.contains("error")) {
    if (error) *error = TextOf(answer["error"], "message");
    return std::nullopt;
  }
  return answer.contains("result") ? answer["result"] : Json::object();
}

void DevToolsPipe::Listen(const std::string& session, Listener listener) {
  std::lock_guard<std::mutex> hold(mutex_);
  listeners_[session] = std::move(listener);
}

void DevToolsPipe::Forget(const std::string& session) {
  std::lock_guard<std::mutex> hold(mutex_);
  listeners_.erase(session);
}

bool DevToolsPipe::Alive() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return pid_ > 0 && !gone_;
}

void DevToolsPipe::ReadLoop() {
  std::string pending;
  char buffer[64 * 1024];
  while (!closing_) {
    pollfd p{from_browser_, POLLIN, 0};
    // The 200 ms timeout lets closing_ be checked even while another process holds the write end
    // open.
    if (::poll(&p, 1, 200) == 0) continue;
    ssize_t n = ::read(from_browser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0, nul;
    // A read may end inside a message: with "A\0B" pending, "A" is dispatched and "B" waits for
    // the next read.
    while ((nul = pending.find('\0', from)) != std::string::npos) {
      Dispatch(pending.substr(from, nul - from));
      from = nul + 1;
    }
    pending.erase(0, from);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  gone_ = true;
  answered_.notify_all();
}

void DevToolsPipe::Dispatch(const std::string& text) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  if (message.contains("id")) {
    // Answers are keyed by their integer id; any other id is dropped.
    if (!message["id"].is_number_integer()) return;
    const long id = message["id"].get<long>();
    answers_[id] = std::move(message);
    answered_.notify_all();
    return;
  }
  const std::string session = TextOf(message, "sessionId");
  auto it = listeners_.find(session);
  if (it == listeners_.end() || !message.contains("method") || !message["method"].is_string()) return;
  const Json params = message.contains("params") && message["params"].is_object() ? message["params"] : Json::object();
  try {
    // The listener runs under mutex_. It must not call back into this pipe, and once Forget
    // returns, that session's listener is no longer running.
    it->second(message["method"].get<std::string>(), params);
  } catch (const Json::exception&) {
    // A field of an unexpected type: the event is dropped, as one we do not know.
  }
}

void DevToolsPipe::Close() {
  // Each field is reset after use (-1 or empty), so Close can run again, as the destructor does
  // after Stop.
  if (pid_ > 0) {
    if (to_browser_ >= 0) {
      // Asked politely first; a closed command pipe ends it as well.
      Call("Browser.close", Json::object(), "", std::chrono::seconds(2));
      ::close(to_browser_);
      to_browser_ = -1;
    }
    int status = 0;
    bool ended = false;
    // Waits up to 50 times 100 ms, about 5 s, for the browser to exit; after SIGKILL the blocking
    // waitpid reaps it.
    for (int i = 0; i < 50 && !ended; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) ended = true;
      else ::usleep(100 * 1000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  closing_ = true;  // a helper process of the browser may hold its end of the pipe still
  // The reader is joined before from_browser_ is closed, so it never polls a descriptor that is
  // closed or reused.
  if (reader_.joinable()) reader_.join();
  if (from_browser_ >= 0) {
    ::close(from_browser_);
    from_browser_ = -1;
  }
  if (!profile_.empty()) {
    if (!fs::DeleteTree(profile_)) ReportWarning("cannot remove the temporary browser profile " + profile_);
    profile_.clear();
  }
}

}  // namespace sg::browser
