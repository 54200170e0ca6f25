// Connections kept between fetches. A FetchSession is one thread's transfer handle:
// HttpFetch given one reuses its open connections (keep-alive) instead of opening one
// per address. A FetchShare holds what the sessions of several threads share: the name
// look-ups and the TLS sessions.
#pragma once

#include <memory>

namespace sg {

class FetchShare {
 public:
  FetchShare();
  ~FetchShare();
  FetchShare(const FetchShare&) = delete;
  FetchShare& operator=(const FetchShare&) = delete;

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

 private:
  void Drop();

  std::shared_ptr<FetchShare> share_;
  void* curl_ = nullptr;
  bool opened_unchecked_ = false;  // a fetch without the private refusal used this handle
};

}  // namespace sg
