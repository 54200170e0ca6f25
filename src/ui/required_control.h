// The one place where a window finds one of its controls by object name: each window
// calls it once per control while it is being made, and keeps the typed pointer. A name
// that is missing, taken twice or of another kind stops the window's construction with a
// message that names the window and the control, so a mistyped name fails the first
// time the window is made (in the tests that make every window), not when it is clicked.
// Header only: the sitepreview dialog uses it without linking the main program's window.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

namespace sg::ui {

class MissingControl : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

namespace detail {

inline std::string WindowName(const QObject* window) {
  QString name = window->objectName();
  if (name.isEmpty()) name = QString::fromLatin1(window->metaObject()->className());
  return name.toStdString();
}

}  // namespace detail

// The control named `name` (UTF-8) below `window`, as a T; throws MissingControl when
// there is none, more than one, or it is not a T.
template <class T>
T* Require(const QObject* window, const char* name) {
  const QString wanted = QString::fromUtf8(name);
  const QList<QObject*> found = window->findChildren<QObject*>(wanted);
  const std::string where = "window \"" + detail::WindowName(window) + "\": control \"" + name + "\"";
  if (found.isEmpty()) throw MissingControl(where + " does not exist");
  if (found.size() > 1) throw MissingControl(where + " exists " + std::to_string(found.size()) + " times");
  T* control = qobject_cast<T*>(found.front());
  if (!control) {
    throw MissingControl(where + " is a " + found.front()->metaObject()->className() + ", not a " +
                         T::staticMetaObject.className());
  }
  return control;
}

}  // namespace sg::ui
