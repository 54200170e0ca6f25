/*
 * Implements the two notifiers that never show a box. HeadlessNotifier writes each message as one
 * UTF-8 line to stderr. RecordingNotifier keeps every message under a mutex and answers from a
 * queue of scripted replies.
 */
#include "notifier.h"

#include <cstdio>

#include "text.h"

namespace sg {

std::string DefaultCaption() { return G("信息："); }

MsgAnswer HeadlessNotifier::Show(const Message& m) {
  std::string caption = m.caption.empty() ? DefaultCaption() : m.caption;
  std::string line = GbkToUtf8(caption) + " " + GbkToUtf8(m.text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  // Answers as if the default button were pressed: Yes for a Yes/No box, otherwise Ok, OkCancel
  // included.
  return m.buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
}

MsgAnswer RecordingNotifier::Show(const Message& m) {
  std::lock_guard lock(mutex_);
  messages_.push_back(m);
  // Scripted answers are used first in, first out; once the queue is empty, answers fall back to
  // the default.
  if (!answers_.empty()) {
    MsgAnswer a = answers_.front();
    answers_.erase(answers_.begin());
    return a;
  }
  return m.buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
}

void RecordingNotifier::QueueAnswer(MsgAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(answer);
}

std::vector<Message> RecordingNotifier::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> RecordingNotifier::Texts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& m : messages_) out.push_back(m.text);
  return out;
}

}  // namespace sg
