// Tests read a window's controls by the object names the design gives them ("按钮1",
// "1008"), independently of the typed members the window itself uses.
#pragma once

#include <gtest/gtest.h>

#include <QObject>
#include <QString>
#include <QWidget>

namespace sg::ui::test {

template <class T = QWidget>
T* Named(const QObject* root, const QString& name) {
  T* control = root ? root->findChild<T*>(name) : nullptr;
  EXPECT_NE(control, nullptr) << "no control " << name.toStdString() << " of that kind";
  return control;
}

template <class T = QWidget>
T* Named(const QObject* root, const char* name) {
  return Named<T>(root, QString::fromUtf8(name));
}

}  // namespace sg::ui::test
