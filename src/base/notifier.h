// How the core shows a message box without touching a widget. The Qt layer marshals
// Show onto the UI thread; the headless notifier prints to stderr; tests script answers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace sg {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo };
enum class MsgAnswer { Ok, Cancel, Yes, No };

struct Message {
  std::string text;     // GBK
  std::string caption;  // GBK; empty shows the default caption
  MsgIcon icon = MsgIcon::Information;
  MsgButtons buttons = MsgButtons::Ok;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // May be called from any thread; blocks until answered when the box is modal.
  virtual MsgAnswer Show(const Message& message) = 0;

  MsgAnswer Show(std::string text, std::string caption = {}, MsgIcon icon = MsgIcon::Information,
                 MsgButtons buttons = MsgButtons::Ok) {
    return Show(Message{std::move(text), std::move(caption), icon, buttons});
  }
};

// The caption a box shows when it gives none of its own: "信息：".
std::string DefaultCaption();

// Prints "caption: text" (UTF-8) to stderr and answers the default button.
class HeadlessNotifier : public Notifier {
 public:
  using Notifier::Show;
  MsgAnswer Show(const Message& message) override;
};

// Records every message and answers from a script (then Ok/Yes by default). For tests.
class RecordingNotifier : public Notifier {
 public:
  using Notifier::Show;
  MsgAnswer Show(const Message& message) override;
  void QueueAnswer(MsgAnswer answer);
  std::vector<Message> Messages() const;
  std::vector<std::string> Texts() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<MsgAnswer> answers_;
};

}  // namespace sg
