#include "preview/connection_chain.h"

#include <vector>

namespace sg::preview {

ConnectionChain::ConnectionChain(SocketServer& listener, ServeFn serve)
    : listener_(listener), serve_(std::move(serve)) {}

ConnectionChain::~ConnectionChain() { Stop(); }

void ConnectionChain::Start() {
  std::unique_lock lock(mutex_);
  if (started_ || stopping_) return;
  started_ = true;
  StartSuccessor();
}

bool ConnectionChain::Accepting() const {
  std::lock_guard lock(mutex_);
  return started_ && !stopping_ && !chain_ended_;
}

std::size_t ConnectionChain::ThreadCount() const {
  std::lock_guard lock(mutex_);
  return workers_.size() - finished_count_;
}

void ConnectionChain::StartSuccessor() {
  if (stopping_ || chain_ended_) return;
  if (!parked_.empty()) {
    Worker* next = parked_.back();
    parked_.pop_back();
    next->wake = true;
    next->cv.notify_one();
    return;
  }
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  workers_.push_back(std::move(worker));
  raw->thread = std::thread(&ConnectionChain::Run, this, raw);
}

void ConnectionChain::ReapFinished(std::unique_lock<std::mutex>& lock) {
  if (finished_count_ == 0) return;
  std::vector<std::unique_ptr<Worker>> done;
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->finished) {
      done.push_back(std::move(*it));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  finished_count_ = 0;
  lock.unlock();
  for (auto& w : done) w->thread.join();  // they have returned or are just returning
  lock.lock();
}

void ConnectionChain::Run(Worker* self) {
  for (;;) {
    SocketServer connection;
    const bool accepted = listener_.Accept(connection);
    std::unique_lock lock(mutex_);
    if (!accepted || stopping_) {
      // Accept failed (or the listener was shut down): the chain ends here.
      if (!accepted) chain_ended_ = true;
      self->finished = true;
      ++finished_count_;
      lock.unlock();
      connection.Close();
      return;
    }
    self->active = &connection;
    StartSuccessor();
    if (finished_count_ > 0) ReapFinished(lock);
    lock.unlock();

    serve_(connection);

    lock.lock();
    self->active = nullptr;
    lock.unlock();
    connection.Close();

    lock.lock();
    if (stopping_ || parked_.size() >= kMaxParked) {
      self->finished = true;
      ++finished_count_;
      return;
    }
    parked_.push_back(self);
    self->cv.wait(lock, [&] { return self->wake || stopping_; });
    if (stopping_ && !self->wake) {
      self->finished = true;
      ++finished_count_;
      return;
    }
    self->wake = false;
  }
}

void ConnectionChain::Stop() {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    // A second Stop waits for nothing more: the first one joins.
    return;
  }
  stopping_ = true;
  // Ends the Accept that one thread is blocked in; close alone would not wake it.
  listener_.Shutdown();
  for (auto& w : workers_) {
    if (w->active) w->active->Shutdown();
    w->cv.notify_one();
  }
  parked_.clear();
  std::list<std::unique_ptr<Worker>> all;
  all.swap(workers_);
  lock.unlock();
  for (auto& w : all)
    if (w->thread.joinable()) w->thread.join();
}

}  // namespace sg::preview
