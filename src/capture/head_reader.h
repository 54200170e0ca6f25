// Reads the request heads of browser connections that are not being served, all on one
// thread, so that a browser that is slow to ask (or never asks) holds a descriptor and
// a few bytes but no connection slot and no thread. A connection whose head is whole
// is handed on; one that stays silent too long, trickles its head for too long, or
// sends a head over the limit is closed (the last one handed on marked as too large,
// so that it gets the canned page).
//
// A connection may also wait here for its first byte only (a TLS handshake that the
// browser has yet to begin): once a byte is there, it is handed on unread with what it
// carried.
//
// Threads: Add, AddWaitingForBytes and MakeRoom may be called from any thread; the ready callback runs on the reader's
// own thread and must not block. Stop closes every connection still waiting and joins
// the thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace sg {

struct HeadReaderLimits {
  int first_wait = 120;          // seconds a new connection may stay silent
  int keep_alive_wait = 30;      // seconds a kept-open connection may wait for its next request
  int head_timeout = 15;         // seconds from a head's first byte to its end
  std::size_t max_head = 64 * 1024;
  std::size_t max_waiting = 4096;  // connections waiting at once; the longest-waiting go first
};

// What a connection that waits for its first byte carries to the thread that serves it.
struct ResumeState {
  virtual ~ResumeState() = default;
};

struct ReadyHead {
  int fd = -1;
  // Set: the connection waited for its first byte (nothing of it was read); head and
  // rest are empty.
  std::shared_ptr<ResumeState> resume;
  std::string head;    // up to and with the empty line; empty when too_large
  std::string rest;    // bytes after the head (a request body, or the next request)
  bool too_large = false;
};

// A whole request head at the front of buffer (empty lines before it skipped): true with
// head filled and buffer keeping what follows it. False while the head is incomplete,
// or when no head ends within max_head bytes (too_large then set).
bool SplitRequestHead(std::string& buffer, std::size_t max_head, std::string& head, bool& too_large);

class HeadReader {
 public:
  using ReadyFn = std::function<void(ReadyHead)>;

  HeadReader(HeadReaderLimits limits, ReadyFn on_ready);
  ~HeadReader();  // Stop
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  bool Start();
  void Stop();
  // Takes over the connection. buffered: bytes already read from it (a pipelined next
  // request); a whole head among them is handed on at once. kept_open: the connection
  // has been served before, so its silence is measured by keep_alive_wait.
  void Add(int fd, std::string buffered, bool kept_open);
  // Takes over the connection until its first byte comes (then handed on with resume),
  // for at most timeout_seconds.
  void AddWaitingForBytes(int fd, std::shared_ptr<ResumeState> resume, int timeout_seconds);
  // Closes up to n of the connections that have waited longest, soon (on the reader's
  // thread): room for new ones when the process is out of descriptors.
  void MakeRoom(std::size_t n);
  std::size_t Waiting() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Conn {
    int fd = -1;
    std::string buffer;
    Clock::time_point deadline;
    bool started = false;  // the head's first byte has come
    Clock::time_point since;
    std::shared_ptr<ResumeState> resume;  // waiting for a first byte only
  };
  struct Pending {
    int fd;
    std::string buffered;
    bool kept_open;
    std::shared_ptr<ResumeState> resume;
    int timeout_seconds = 0;  // with resume
  };
  void Loop();
  void Admit(Pending p);
  // Reads what the connection has; false when it is done with here (handed on or closed).
  bool ReadFrom(Conn& c);
  // True when the buffer holds a whole head (handed on) or too much (handed on as too large).
  bool TryHandOn(Conn& c);
  void Forget(int fd);       // out of the watch list; the descriptor stays open
  void CloseConn(int fd);    // out of the watch list and closed
  void Sweep(Clock::time_point now);
  void CloseOldest();

  HeadReaderLimits limits_;
  ReadyFn on_ready_;
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<Pending> pending_;
  bool stopping_ = false;
  std::size_t waiting_ = 0;  // mirror of conns_.size() for other threads
  std::size_t room_wanted_ = 0;

  // Reader thread only.
  std::unordered_map<int, Conn> conns_;
};

}  // namespace sg
