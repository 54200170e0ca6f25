#include "preview/connection_chain.h"

#include <vector>

namespace sg::preview {

ConnectionChain::ConnectionChain(SocketServer& listener, ServeFn serve)
    : listener_(listener), serve_(std::move(serve)) {}

ConnectionChain::~ConnectionChain() { Stop(); }

void ConnectionChain::Start() {
  std::lock_guard lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  waiting_.fetch_add(1);
  StartThread();
}

bool ConnectionChain::Accepting() const { return !stopping_ && waiting_.load() > 0; }

void ConnectionChain::StartThread() {
  if (stopping_) {
    waiting_.fetch_sub(1);
    return;
  }
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  workers_.push_back(std::move(worker));
  raw->thread = std::thread(&ConnectionChain::Run, this, raw);
}

void ConnectionChain::ReapFinished() {
  std::vector<std::unique_ptr<Worker>> done;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if ((*it)->finished.load()) {
        done.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : done) {
    finished_count_.fetch_sub(1);
    w->thread.join();  // it has returned or is just returning
  }
}

void ConnectionChain::Run(Worker* self) {
  // On entry this thread is already counted in waiting_ (by whoever started it).
  // Several threads may wait in Accept at once. Each goes through its own object on the
  // listening handle (attached, not owned: destroying it closes nothing), so the error
  // code that a failed Accept leaves behind is this thread's own.
  SocketServer listener;
  listener.Attach(listener_.Handle(), true);
  for (;;) {
    SocketServer connection;
    const bool accepted = listener.Accept(connection);
    const int still_waiting = waiting_.fetch_sub(1) - 1;
    if (!accepted || stopping_) {
      connection.Close();
      break;
    }
    {
      // Stop sets stopping_ before it looks at this worker under the same lock, so either
      // it sees the connection and shuts it down, or this thread sees stopping_.
      std::lock_guard lock(self->mutex);
      if (!stopping_) self->active = &connection;
    }
    if (!self->active) {
      connection.Close();
      break;
    }
    if (still_waiting == 0) {
      // Nobody else waits in Accept: start the successor before serving.
      waiting_.fetch_add(1);
      std::lock_guard lock(mutex_);
      StartThread();
    }
    if (finished_count_.load() > 0) ReapFinished();

    serve_(connection);

    {
      std::lock_guard lock(self->mutex);
      self->active = nullptr;
    }
    connection.Close();

    if (stopping_) break;
    if (waiting_.fetch_add(1) >= kMaxWaiting) {
      waiting_.fetch_sub(1);
      break;
    }
  }
  finished_count_.fetch_add(1);
  self->finished.store(true);
}

void ConnectionChain::Stop() {
  if (stopping_.exchange(true)) return;
  // Every thread blocked in Accept returns; close alone would not wake them.
  listener_.Shutdown();
  std::list<std::unique_ptr<Worker>> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (auto& w : all) {
    std::lock_guard lock(w->mutex);
    if (w->active) w->active->Shutdown();
  }
  for (auto& w : all)
    if (w->thread.joinable()) w->thread.join();
}

}  // namespace sg::preview
