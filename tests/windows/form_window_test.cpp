/*
 * Drives windows::FormWindow through a probe subclass whose constructor runs a design callback,
 * then checks what Escape and close do to visibility and to platform::Forms' loaded list, and
 * where a shown dialog lands on a faked screen area. afterEscape loads, shows, presses Escape and
 * then unloads whatever is still loaded, so each case leaves the list as it found it. The
 * placement test swaps windows::ScreenArea for one fixed rectangle per case and puts the saved one
 * back when the test leaves.
 */
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>

#include "windows/FormWindow.h"

namespace {

// A window that hands the base what its constructor asks for, and nothing
// else: the keys and the close are the base's alone.
template <class W>
class Window : public windows::FormWindow<W> {
 public:
  // The base is already built when the design runs, so whatever it asks for is set before any show
  // or key.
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
  // Lets the close or reject that Escape caused finish before the caller reads visibility.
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
  // A window that unloads on close has already left the list, so only one still loaded is unloaded
  // here.
  if (platform::Forms::IsLoaded(w)) platform::Forms::Unload(w);
  return o;
}

// Escape does what the window said in its constructor, and otherwise what
// the toolkit does; a window that unloads on close leaves the loaded list
// however it is closed.
TEST(FormWindow, EscapeAndCloseDoWhatTheWindowAskedFor) {
  // Counts calls to the custom Escape handler; only the last case sets one, so exactly one is
  // expected.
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

  // Closed directly rather than by Escape, to show the unload follows any close.
  Window<QWidget> closed([](auto& w) { w.UnloadOnClose(); });
  platform::Forms::Load(closed);
  closed.show();
  closed.close();
  EXPECT_FALSE(platform::Forms::IsLoaded(closed));
}

// A window opens centred on its owner: its parent's window, else the main
// window, else the screen; whole on the screen, shrunk where it is larger.
TEST(FormWindow, OpensCentredOnItsOwnerAndWholeOnItsScreen) {
  // Kept so that Unset's destructor can restore the real screen area after the cases replace it.
  const auto screenArea = windows::ScreenArea();
  struct Unset {
    std::function<QRect(const QWidget&)> saved;
    ~Unset() { windows::ScreenArea() = saved; }
  } unset {screenArea};
  QMainWindow main;
  enum Where { Centred, BottomRight, Shrunk, TopLeft };
  const struct {
    const char* name;
    QRect screen;
    QRect main;  // empty: no main window in view, the screen owns it
    bool parented;
    QSize size;
    Where where;
    QSize minimum = {};
  } cases[] = {
      {"over the main window", QRect(0, 0, 1920, 1040), QRect(400, 300, 600, 400), false, QSize(200, 100), Centred},
      {"over its parent", QRect(0, 0, 1920, 1040), QRect(400, 300, 600, 400), true, QSize(200, 100), Centred},
      {"pushed in at the bottom right", QRect(0, 0, 1024, 744), QRect(700, 500, 300, 240), false, QSize(400, 300),
       BottomRight},
      {"no owner: the screen's middle", QRect(0, 30, 1024, 738), QRect(), false, QSize(200, 100), Centred},
      {"larger than the screen", QRect(0, 0, 640, 400), QRect(0, 0, 640, 400), false, QSize(900, 500), Shrunk},
      // Its title bar stays in view.
      {"unable to shrink to the screen", QRect(0, 20, 640, 400), QRect(0, 20, 640, 400), false, QSize(900, 500),
       TopLeft, QSize(800, 480)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's rectangle is the only screen the placement sees, whatever the real display is.
    windows::ScreenArea() = [area = c.screen](const QWidget&) { return area; };
    // An empty rectangle hides the main window, so the owner falls through to the screen.
    if (c.main.isEmpty()) {
      main.hide();
    } else {
      main.setGeometry(c.main);
      main.show();
    }
    QCoreApplication::processEvents();
    Window<QDialog> w([](auto&) {});
    if (c.parented) w.setParent(&main, Qt::Dialog);
    w.setMinimumSize(c.minimum);
    w.resize(c.size);
    w.show();
    QCoreApplication::processEvents();
    const QRect frame = w.frameGeometry();
    // The 800x480 minimum cannot fit a 640x400 screen, so the window keeps its minimum and its
    // frame starts at the screen's corner (0,20).
    if (c.where == TopLeft) {
      EXPECT_EQ(frame.topLeft(), c.screen.topLeft());
      EXPECT_EQ(w.size(), c.minimum);
      w.hide();
      continue;
    }
    EXPECT_TRUE(c.screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                          << frame.height();
    switch (c.where) {
      case Centred:
        // Within one pixel, since halving an odd width or height rounds.
        EXPECT_LE((w.geometry().center() - (c.main.isEmpty() ? c.screen : main.geometry()).center()).manhattanLength(),
                  1);
        EXPECT_EQ(w.size(), c.size);
        break;
      // A 400x300 dialog centred on the 300x240 window at (700,500) would reach about x 1050, past
      // the 1024 wide screen, so it is pushed back to the bottom-right edge.
      case BottomRight:
        EXPECT_EQ(frame.bottom(), c.screen.bottom());
        EXPECT_EQ(frame.right(), c.screen.right());
        EXPECT_EQ(w.size(), c.size);
        break;
      // The frame, title bar included, is what matches the screen's size.
      case Shrunk: EXPECT_EQ(frame.size(), c.screen.size()); break;
      case TopLeft: break;
    }
    w.hide();
  }
  main.hide();
}

}  // namespace
