// The window's message boxes. Every Show lands on the UI thread: a call from another
// thread is posted there and the caller waits for the answer.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/notifier.h"

class QMessageBox;
class QWidget;

namespace sg::ui {

class QtNotifier : public QObject, public Notifier {
 public:
  using Presenter = std::function<MsgAnswer(const Message&)>;
  // Create it on the UI thread; its boxes are shown there.
  explicit QtNotifier(QObject* parent = nullptr);
  ~QtNotifier() override;

  using Notifier::Show;
  MsgAnswer Show(const Message& message) override;

  // From now on nothing is shown: callers that still wait, and every later call, get
  // the cautious answer (No, Cancel or Ok). The window calls it before it joins the
  // threads that might be waiting for a box.
  void Shutdown();

  // Shows the box and returns the answer; tests replace it to answer in advance.
  Presenter presenter;

  // The box for a message: icon, buttons, caption ("信息：" when it has none), text.
  static std::unique_ptr<QMessageBox> BuildBox(const Message& message, QWidget* parent);
  static MsgAnswer CautiousAnswer(MsgButtons buttons);

 private:
  struct Pending;
  MsgAnswer Present(const Message& message);

  std::atomic<bool> closed_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Pending>> pending_;
};

}  // namespace sg::ui
