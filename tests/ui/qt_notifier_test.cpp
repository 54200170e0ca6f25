/*
 * Checks QtNotifier in three steps: BuildBox turns a Message into a QMessageBox, Show called on a
 * worker thread runs the presenter on the UI thread and hands its answer back, and Shutdown
 * releases a worker that is still waiting. Each test uses its own notifier, and the presenter
 * replaces the real box so that nothing blocks on user input.
 */
#include "ui/qt_notifier.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/text.h"

namespace sg::ui {
namespace {

TEST(QtNotifier, BoxCarriesIconButtonsAndCaption) {
  struct Case {
    MsgIcon icon;
    MsgButtons buttons;
    const char* caption;
    QMessageBox::Icon want_icon;
    QMessageBox::StandardButtons want_buttons;
    const char* want_title;
  };
  // An empty caption gives the default title; a given caption becomes the box's title as it is.
  const Case cases[] = {
      {MsgIcon::None, MsgButtons::Ok, "", QMessageBox::NoIcon, QMessageBox::Ok, "信息："},
      {MsgIcon::Information, MsgButtons::Ok, "", QMessageBox::Information, QMessageBox::Ok, "信息："},
      {MsgIcon::Warning, MsgButtons::OkCancel, "", QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel,
       "信息："},
      {MsgIcon::Error, MsgButtons::Ok, "", QMessageBox::Critical, QMessageBox::Ok, "信息："},
      {MsgIcon::Question, MsgButtons::YesNo, "捐助", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No,
       "捐助"},
  };
  for (const Case& c : cases) {
    Message m{G("第一行\r\n第二行"), G(c.caption), c.icon, c.buttons};
    auto box = QtNotifier::BuildBox(m, nullptr);
    EXPECT_EQ(box->icon(), c.want_icon) << c.caption;
    EXPECT_EQ(box->standardButtons(), c.want_buttons);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8(c.want_title));
    // The CRLF line break in the message arrives as a single '\n' in the box text.
    EXPECT_EQ(box->text(), QString::fromUtf8("第一行\n第二行"));
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  }
}

// Runs the event loop until done is ready (the worker waits on the UI thread meanwhile).
template <class T>
T PumpUntil(std::future<T>& done) {
  // Polls in 1 ms steps, at most 20000 times (about 20 s), pumping events between polls; get()
  // then returns the answer, or blocks if the worker is still not done.
  for (int i = 0; i < 20000 && done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
    QCoreApplication::processEvents();
  return done.get();
}

TEST(QtNotifier, WorkerThreadBoxIsShownOnTheUiThreadAndItsAnswerReturned) {
  QtNotifier notifier;
  std::atomic<bool> shown_on_ui{false};
  QThread* ui = QThread::currentThread();
  notifier.presenter = [&](const Message& m) {
    shown_on_ui = QThread::currentThread() == ui;
    return m.buttons == MsgButtons::YesNo ? MsgAnswer::Yes : MsgAnswer::Ok;
  };
  // std::launch::async puts Show on a separate thread, so this thread is free to pump the events
  // that carry the box across.
  std::future<MsgAnswer> answer = std::async(std::launch::async, [&] {
    return notifier.Show(G("哪怕捐助一元"), G("捐助"), MsgIcon::Question, MsgButtons::YesNo);
  });
  EXPECT_EQ(PumpUntil(answer), MsgAnswer::Yes);
  EXPECT_TRUE(shown_on_ui);
}

TEST(QtNotifier, ShutdownReleasesAWaitingWorkerWithTheCautiousAnswer) {
  QtNotifier notifier;
  bool presented = false;
  notifier.presenter = [&](const Message&) {
    presented = true;
    return MsgAnswer::Yes;
  };
  std::future<MsgAnswer> answer = std::async(std::launch::async, [&] {
    return notifier.Show(G("问题"), {}, MsgIcon::Question, MsgButtons::YesNo);
  });
  // The worker has posted its box and waits; nobody runs the event loop any more.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  notifier.Shutdown();
  // A YesNo question cut short by Shutdown answers No, and the call posted earlier must not reach
  // the presenter afterwards.
  EXPECT_EQ(answer.get(), MsgAnswer::No);
  QCoreApplication::processEvents();  // the posted call finds the notifier shut
  EXPECT_FALSE(presented);
  // Once shut down, Show returns Cancel for an OkCancel box straight away, without presenting
  // anything.
  EXPECT_EQ(notifier.Show(G("以后"), {}, MsgIcon::None, MsgButtons::OkCancel), MsgAnswer::Cancel);
}

}  // namespace
}  // namespace sg::ui
