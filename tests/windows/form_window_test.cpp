#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QWidget>

#include "windows/FormWindow.h"

namespace {

// A window that hands the base what its constructor asks for, and nothing
// else: the keys and the close are the base's alone.
template <class W>
class Window : public windows::FormWindow<W> {
 public:
  explicit Window(const std::function<void(Window&)>& design) {
    this->setObjectName("frmProbe");
    design(*this);
  }
  using windows::FormWindow<W>::OnEscape;
  using windows::FormWindow<W>::EscapeCloses;
  using windows::FormWindow<W>::UnloadOnClose;
};

void pressEscape(QWidget& w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&w, &press);
  QApplication::processEvents();
}

struct Outcome {
  bool visible;
  bool loaded;
};

template <class W>
Outcome afterEscape(const std::function<void(Window<W>&)>& design) {
  Window<W> w(design);
  platform::Forms::Load(w);
  w.show();
  QApplication::processEvents();
  pressEscape(w);
  const Outcome o {w.isVisible(), platform::Forms::IsLoaded(w)};
  if (platform::Forms::IsLoaded(w)) platform::Forms::Unload(w);
  return o;
}

// Escape does what the window said in its constructor, and otherwise what
// the toolkit does; a window that unloads on close leaves the loaded list
// however it is closed.
TEST(FormWindow, EscapeAndCloseDoWhatTheWindowAskedFor) {
  int asked = 0;
  const struct {
    const char* name;
    std::function<Outcome()> run;
    Outcome expected;
  } cases[] = {
      {"closes and unloads",
       [] {
         return afterEscape<QWidget>([](auto& w) {
           w.EscapeCloses();
           w.UnloadOnClose();
         });
       },
       {false, false}},
      {"closes, stays loaded", [] { return afterEscape<QWidget>([](auto& w) { w.EscapeCloses(); }); }, {false, true}},
      {"a plain window keeps Escape", [] { return afterEscape<QWidget>([](auto&) {}); }, {true, true}},
      {"a dialog rejects, stays loaded", [] { return afterEscape<QDialog>([](auto&) {}); }, {false, true}},
      {"a window's own Escape",
       [&asked] { return afterEscape<QDialog>([&asked](auto& w) { w.OnEscape([&asked] { ++asked; }); }); },
       {true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = c.run();
    EXPECT_EQ(o.visible, c.expected.visible);
    EXPECT_EQ(o.loaded, c.expected.loaded);
  }
  EXPECT_EQ(asked, 1);

  Window<QWidget> closed([](auto& w) { w.UnloadOnClose(); });
  platform::Forms::Load(closed);
  closed.show();
  closed.close();
  EXPECT_FALSE(platform::Forms::IsLoaded(closed));
}

}  // namespace
