/*
 * Shows message boxes for Notifier callers, always on the thread that owns the object. A call
 * already on that thread goes straight to Present. A call from another thread does three things:
 * it registers a shared Pending record in pending_, posts a queued lambda to the owning thread,
 * and blocks on the record's condition variable until Finish is called. Shutdown sets closed_ and
 * finishes every registered record with the cautious answer, so waiters are released even if their
 * queued lambda never runs. A later run of that lambda only calls Finish again, which ignores a
 * second answer.
 */
#include "ui/qt_notifier.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <condition_variable>

#include "ui/qt_text.h"

namespace sg::ui {

// One cross-thread request, shared through shared_ptr by the waiting thread, the queued lambda and
// pending_. buttons is copied in so that Shutdown can pick the cautious answer without the
// message.
struct QtNotifier::Pending {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  MsgAnswer answer = MsgAnswer::Ok;
  MsgButtons buttons = MsgButtons::Ok;

  // The first answer wins. If Shutdown has already answered, the queued lambda's later call
  // changes nothing, so the waiter reads one stable answer.
  void Finish(MsgAnswer a) {
    std::lock_guard lock(mutex);
    if (done) return;
    answer = a;
    done = true;
    done_cv.notify_all();
  }
};

QtNotifier::QtNotifier(QObject* parent) : QObject(parent) {}

QtNotifier::~QtNotifier() { Shutdown(); }

// The answer that assumes the user declined: OkCancel gives Cancel, YesNo gives No, and Ok can
// only give Ok. The final return covers a value outside the three enumerators.
MsgAnswer QtNotifier::CautiousAnswer(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::Ok:
      return MsgAnswer::Ok;
    case MsgButtons::OkCancel:
      return MsgAnswer::Cancel;
    case MsgButtons::YesNo:
      return MsgAnswer::No;
  }
  return MsgAnswer::Ok;
}

std::unique_ptr<QMessageBox> QtNotifier::BuildBox(const Message& message, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  switch (message.icon) {
    case MsgIcon::None: box->setIcon(QMessageBox::NoIcon); break;
    case MsgIcon::Information: box->setIcon(QMessageBox::Information); break;
    case MsgIcon::Warning: box->setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box->setIcon(QMessageBox::Critical); break;
    case MsgIcon::Question: box->setIcon(QMessageBox::Question); break;
  }
  switch (message.buttons) {
    case MsgButtons::Ok: box->setStandardButtons(QMessageBox::Ok); break;
    case MsgButtons::OkCancel: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgButtons::YesNo: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
  }
  // A message without a caption gets DefaultCaption(). Caption and text are both core GBK texts,
  // so they go through UiText and are translated.
  box->setWindowTitle(UiText(message.caption.empty() ? DefaultCaption() : message.caption));
  box->setText(UiText(message.text));
  // The program's boxes hold up the whole program until they are answered.
  box->setWindowModality(Qt::ApplicationModal);
  return box;
}

// A set presenter replaces the real box entirely. Otherwise exec() runs a nested event loop until
// the box is closed.
MsgAnswer QtNotifier::Present(const Message& message) {
  if (presenter) return presenter(message);
  auto box = BuildBox(message, QApplication::activeWindow());
  switch (box->exec()) {
    case QMessageBox::Yes: return MsgAnswer::Yes;
    case QMessageBox::No: return MsgAnswer::No;
    case QMessageBox::Cancel: return MsgAnswer::Cancel;
    case QMessageBox::Ok: return MsgAnswer::Ok;
    default: return CautiousAnswer(message.buttons);  // closed with Escape or the title bar
  }
}

MsgAnswer QtNotifier::Show(const Message& message) {
  // Unlocked early check; after Shutdown no box is shown and nothing is queued.
  if (closed_) return CautiousAnswer(message.buttons);
  if (QThread::currentThread() == thread()) return Present(message);

  // Another thread (the capture start, the site preparation, a server thread): the box
  // is shown by a queued call on the UI thread while this thread waits for its answer.
  auto pending = std::make_shared<Pending>();
  pending->buttons = message.buttons;
  {
    std::lock_guard lock(mutex_);
    // Checked again under mutex_, which Shutdown also holds while it sets closed_ and walks
    // pending_. So either this record is pushed and Shutdown will finish it, or Shutdown has
    // already run and the caller returns here.
    if (closed_) return CautiousAnswer(message.buttons);
    pending_.push_back(pending);
  }
  QMetaObject::invokeMethod(
      this,
      [this, pending, message] {
        // closed_ is read again on the UI thread. If Shutdown ran while the call was queued, no
        // box appears.
        pending->Finish(closed_ ? CautiousAnswer(message.buttons) : Present(message));
      },
      Qt::QueuedConnection);
  MsgAnswer answer;
  {
    std::unique_lock lock(pending->mutex);
    // The predicate covers both a Finish that ran before the wait began and spurious wakeups.
    pending->done_cv.wait(lock, [&] { return pending->done; });
    answer = pending->answer;
  }
  std::lock_guard lock(mutex_);
  // Once answered, the record leaves pending_, so Shutdown only walks waits that are still open.
  pending_.erase(std::remove(pending_.begin(), pending_.end(), pending), pending_.end());
  return answer;
}

void QtNotifier::Shutdown() {
  std::lock_guard lock(mutex_);
  // Holding mutex_ keeps Show from adding a record between setting closed_ and the loop below.
  closed_ = true;
  // Nobody is left to answer: the waiting threads go on with the cautious answer.
  for (auto& p : pending_) p->Finish(CautiousAnswer(p->buttons));
}

}  // namespace sg::ui
