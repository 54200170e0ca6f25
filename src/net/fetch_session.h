// Connections kept between fetches. A FetchSession is one thread's transfer handle:
// HttpFetch given one reuses its open connections (keep-alive) instead of opening one
// per address. A FetchShare holds what the sessions of several threads share: the name
// look-ups and the TLS sessions, and, when asked, one cookie jar.
#pragma once

#include <memory>
#include <string>

namespace sg {

class FetchShare {
 public:
  // share_cookies: the sessions keep one cookie jar (fetches that ask for cookies
  // send and keep them there).
  explicit FetchShare(bool share_cookies = false);
  ~FetchShare();
  FetchShare(const FetchShare&) = delete;
  FetchShare& operator=(const FetchShare&) = delete;

  // Puts the cookies of a Netscape cookies.txt file (as browsers' export add-ons and
  // curl write it) into the shared jar. False when the jar is not shared or the file
  // cannot be read; lines that are not cookies are passed over.
  bool LoadCookies(const std::string& file);

  struct Impl;
  Impl* Get() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// Used by one thread at a time.
class FetchSession {
 public:
  explicit FetchSession(std::shared_ptr<FetchShare> share = nullptr);
  ~FetchSession();
  FetchSession(const FetchSession&) = delete;
  FetchSession& operator=(const FetchSession&) = delete;

  // For the fetcher: the handle with every option back at its default, its open
  // connections kept. A connection is checked against private addresses only when it
  // is opened, so a fetch that refuses them never gets a handle whose connections were
  // opened without that check: such a handle is replaced by a fresh one. Null when no
  // handle can be made.
  void* Handle(bool refuse_private);
  // After a fetch with cookies, before the handle is reset: the list of cookie files
  // that switched the engine on is let go (a reset would lose it without freeing it),
  // and the handle is put back on the share's jar, which that undoes.
  void EndCookies();

 private:
  void Drop();

  std::shared_ptr<FetchShare> share_;
  void* curl_ = nullptr;
  bool opened_unchecked_ = false;  // a fetch without the private refusal used this handle
};

}  // namespace sg
