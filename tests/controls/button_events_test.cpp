/*
 * Drives a SkinButton on a ButtonHost with mouse, hover and key events and checks which of its
 * signals fire and in what order. Recorder logs each signal as its name plus the button or key
 * code it carried, so a case can compare a whole sequence or count one entry. Each case or block
 * builds its own host.
 */
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

#include "controls_support.h"
#include "common/patience.h"

using namespace controls;
using namespace controls_test;

namespace {

// Everything a button raised, in order.
struct Recorder {
  // Signals in the order raised, for example "MouseDown 1" or "KeyDown 32".
  std::vector<std::string> events;
  explicit Recorder(SkinButton* b) {
    QObject::connect(b, &SkinButton::Click, [this] { events.push_back("Click"); });
    // Mouse arguments come by reference, and only the button number is logged: the cases expect 1
    // for left and 2 for right.
    QObject::connect(b, &SkinButton::MouseDown, [this](int& button, int&, float&, float&) {
      events.push_back("MouseDown " + std::to_string(button));
    });
    QObject::connect(b, &SkinButton::MouseUp, [this](int& button, int&, float&, float&) {
      events.push_back("MouseUp " + std::to_string(button));
    });
    QObject::connect(b, &SkinButton::KeyDown,
                     [this](int& code, int&) { events.push_back("KeyDown " + std::to_string(code)); });
    QObject::connect(b, &SkinButton::KeyPress,
                     [this](int& ascii) { events.push_back("KeyPress " + std::to_string(ascii)); });
    QObject::connect(b, &SkinButton::KeyUp,
                     [this](int& code, int&) { events.push_back("KeyUp " + std::to_string(code)); });
    QObject::connect(b, &SkinButton::MouseOver, [this] { events.push_back("MouseOver"); });
    QObject::connect(b, &SkinButton::MouseOut, [this] { events.push_back("MouseOut"); });
  }
  // Counts exact entries only, so "KeyDown 32" and "KeyDown 13" are tallied apart.
  int count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }
};

using Strings = std::vector<std::string>;

// A left click gives down, up and then Click. A right press and release give only their own down
// and up, and the corner pixel stays white, where a pressed face turns it black.
TEST(ButtonEvents, LeftClickClicksRightClickDoesNot) {
  ButtonHost h(2);
  h.show();
  Recorder r(h.button);
  QTest::mouseClick(h.button, Qt::LeftButton);
  EXPECT_EQ(r.events, (Strings {"MouseDown 1", "MouseUp 1", "Click"}));

  r.events.clear();
  QTest::mousePress(h.button, Qt::RightButton);
  EXPECT_EQ(h.button->backBuffer().pixel(0, 0), qRgb(255, 255, 255)) << "a right press draws no down look";
  QTest::mouseRelease(h.button, Qt::RightButton);
  EXPECT_EQ(r.events, (Strings {"MouseDown 2", "MouseUp 2"}));
}

// Of two quick presses only the first clicks, though the second still raises MouseDown and
// MouseUp. The second block builds the double-click event by hand so that exactly press,
// double-click and release reach the button, and the double-click itself must raise nothing.
TEST(ButtonEvents, AQuickPairClicksOnce) {
  {
    SCOPED_TRACE("double-click alone");
    ButtonHost h(2);
    h.show();
    Recorder r(h.button);
    QTest::mouseClick(h.button, Qt::LeftButton);
    QTest::mouseDClick(h.button, Qt::LeftButton);
    QTest::mouseRelease(h.button, Qt::LeftButton);
    EXPECT_EQ(r.events, (Strings {"MouseDown 1", "MouseUp 1", "Click", "MouseDown 1", "MouseUp 1"}));
  }
  {
    SCOPED_TRACE("press and double-click");
    ButtonHost h(2);
    h.show();
    Recorder r(h.button);
    const QPoint p(10, 10);
    QTest::mousePress(h.button, Qt::LeftButton, {}, p);
    QTest::mouseRelease(h.button, Qt::LeftButton, {}, p);
    QTest::mousePress(h.button, Qt::LeftButton, {}, p);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(p), h.button->mapToGlobal(QPointF(p)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(h.button, &dbl);
    QTest::mouseRelease(h.button, Qt::LeftButton, {}, p);
    EXPECT_EQ(r.events, (Strings {"MouseDown 1", "MouseUp 1", "Click", "MouseDown 1", "MouseUp 1"}));
  }
}

// The pointer starts on the host outside the button and moves twice inside; two moves inside must
// still give only one MouseOver.
TEST(ButtonEvents, HoverRaisesOneOverAndOneOut) {
  ButtonHost h(2);
  h.show();
  Recorder r(h.button);
  QTest::mouseMove(&h.host, QPoint(150, 100));
  QTest::mouseMove(h.button, QPoint(10, 10));
  QTest::mouseMove(h.button, QPoint(20, 12));
  // The count is polled up to the shared patience limit rather than read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return r.count("MouseOver") == 1; }, testenv::PatienceMs()));
  QTest::mouseMove(&h.host, QPoint(150, 100));
  EXPECT_TRUE(QTest::qWaitFor([&] { return r.count("MouseOut") == 1; }, testenv::PatienceMs()));
  // Whatever the moves queued has run: no second Over or Out among it.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(r.count("MouseOver"), 1);
  EXPECT_EQ(r.count("MouseOut"), 1);
  EXPECT_FALSE(h.button->isOver());
}

// Sends the key event straight to the widget, so focus plays no part; autoRepeat marks what a held
// key repeats.
void sendKey(QWidget* w, QEvent::Type type, int key, const QString& text, bool autoRepeat = false) {
  QKeyEvent e(type, key, Qt::NoModifier, text, autoRepeat);
  QApplication::sendEvent(w, &e);
}

// Space shows the down look while held and clicks on release, after KeyUp. Return raises its three
// key signals but no Click. The codes are 32 for space and 13 for carriage return.
TEST(ButtonEvents, SpaceClicksOnReleaseEnterDoesNot) {
  ButtonHost h(2);
  h.show();
  Recorder r(h.button);
  sendKey(h.button, QEvent::KeyPress, Qt::Key_Space, " ");
  EXPECT_EQ(h.button->backBuffer().pixel(0, 0), qRgb(0, 0, 0)) << "down look while the space bar is held";
  sendKey(h.button, QEvent::KeyRelease, Qt::Key_Space, " ");
  EXPECT_EQ(r.events, (Strings {"KeyDown 32", "KeyPress 32", "KeyUp 32", "Click"}));
  EXPECT_EQ(h.button->backBuffer().pixel(0, 0), qRgb(255, 255, 255));

  r.events.clear();
  sendKey(h.button, QEvent::KeyPress, Qt::Key_Return, "\r");
  sendKey(h.button, QEvent::KeyRelease, Qt::Key_Return, "\r");
  EXPECT_EQ(r.events, (Strings {"KeyDown 13", "KeyPress 13", "KeyUp 13"}));
}

// A held key repeats as pairs of release and press flagged autoRepeat. With the first press and
// five repeats, KeyDown and KeyPress fire 6 times each. The repeated releases give no KeyUp and no
// Click; only the final real release gives them.
TEST(ButtonEvents, AHeldSpaceBarClicksOnce) {
  ButtonHost h(2);
  h.show();
  Recorder r(h.button);
  sendKey(h.button, QEvent::KeyPress, Qt::Key_Space, " ");
  for (int i = 0; i < 5; ++i) {
    sendKey(h.button, QEvent::KeyRelease, Qt::Key_Space, " ", true);
    sendKey(h.button, QEvent::KeyPress, Qt::Key_Space, " ", true);
  }
  sendKey(h.button, QEvent::KeyRelease, Qt::Key_Space, " ");
  EXPECT_EQ(r.count("Click"), 1);
  EXPECT_EQ(r.count("KeyDown 32"), 6);
  EXPECT_EQ(r.count("KeyPress 32"), 6);
  EXPECT_EQ(r.count("KeyUp 32"), 1);
}

// A space release clicks only after a space press. The second block's handler is connected after
// the Recorder, so the log still shows 32, and then the handler sets the code to 0, which must
// stop the release from clicking.
TEST(ButtonEvents, SpaceUpClicksOnlyAfterASpaceDown) {
  {
    ButtonHost h(2);
    h.show();
    Recorder r(h.button);
    sendKey(h.button, QEvent::KeyPress, Qt::Key_A, "a");
    sendKey(h.button, QEvent::KeyRelease, Qt::Key_Space, " ");
    EXPECT_EQ(r.count("Click"), 0);
  }
  {
    ButtonHost h(2);
    h.show();
    Recorder r(h.button);
    QObject::connect(h.button, &SkinButton::KeyDown, [](int& code, int&) { code = 0; });
    sendKey(h.button, QEvent::KeyPress, Qt::Key_Space, " ");
    sendKey(h.button, QEvent::KeyRelease, Qt::Key_Space, " ");
    EXPECT_EQ(r.count("Click"), 0);
  }
}

// The & in the caption makes S the access key: Alt+S sent to the host window must click the button
// once.
TEST(ButtonEvents, AccessKeyClicks) {
  ButtonHost h(2);
  h.button->setCaption("&Save");
  h.activate();
  Recorder r(h.button);
  QTest::keyClick(&h.host, Qt::Key_S, Qt::AltModifier);
  EXPECT_EQ(r.count("Click"), 1);
}

// In check-box mode each click flips Value before Click fires (the handler sees true, then false),
// and a checked button keeps the down look.
TEST(ButtonEvents, CheckModeTogglesValueBeforeClick) {
  ButtonHost h(2);
  h.show();
  h.button->setCheckBoxBehaviour(true);
  std::vector<bool> seen;
  QObject::connect(h.button, &SkinButton::Click, [&] { seen.push_back(h.button->Value()); });
  QTest::mouseClick(h.button, Qt::LeftButton);
  EXPECT_TRUE(h.button->Value());
  EXPECT_EQ(h.button->backBuffer().pixel(0, 0), qRgb(0, 0, 0)) << "a checked button stays down";
  QTest::mouseClick(h.button, Qt::LeftButton);
  EXPECT_FALSE(h.button->Value());
  EXPECT_EQ(h.button->backBuffer().pixel(0, 0), qRgb(255, 255, 255));
  EXPECT_EQ(seen, (std::vector<bool> {true, false}));
}

// Each key goes to whichever widget holds focus after the step before it, so the order of the
// steps matters. Right and Down move to the next button; Left and Up move to the one before.
TEST(ButtonEvents, ArrowsMoveTheFocus) {
  ButtonHost h(2);
  auto* second = new SkinButton(&h.host);
  second->InitProperties();
  second->setGeometry(10, 40, 75, 23);
  auto* third = new SkinButton(&h.host);
  third->InitProperties();
  third->setGeometry(10, 70, 75, 23);
  h.activate();
  second->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return second->hasFocus(); }, testenv::PatienceMs()));
  struct Step {
    Qt::Key key;
    QWidget* expected;
  };
  for (const Step& s : {Step {Qt::Key_Right, third}, Step {Qt::Key_Up, second}, Step {Qt::Key_Left, h.button},
                        Step {Qt::Key_Down, second}}) {
    QTest::keyClick(QApplication::focusWidget(), s.key);
    EXPECT_EQ(QApplication::focusWidget(), s.expected) << s.key;
  }
}

}  // namespace
