#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>

class QWidget;

// The window and control model the translation, skin and template code walk.
//
// A window is a QWidget or QDialog that also derives from Form. Its
// objectName is the window name. The constructor builds the design only:
// controls, their names and captions, and timers that are not running.
// Nothing is read, started, shown or sent before Form_Load, so a window can
// be built just to read its captions.
namespace platform {

// One control of a window, as its design lists it.
struct Control {
  // The design's type name ("Label", "CommandButton", "SkinLabel", "Frame",
  // "CheckBox", "OptionButton", "TabStrip", "ListView", "Menu", "TextBox",
  // "ComboBox", "ListBox", "PictureBox", ...). Compared exactly: a control
  // that must stay out of translation gets a type no routine lists.
  std::string type;
  std::string name;
  // Index within a control array; -1 for a control that is no array element.
  int index = -1;
  QPointer<QObject> object;

  bool IsArrayElement() const { return index >= 0; }
};

class Form {
 public:
  Form() = default;
  virtual ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  // The load step; Forms::Load runs it once per load.
  virtual void Form_Load() {}
  // The unload step; Forms::Unload runs it for a loaded window.
  virtual void Form_Unload() {}

  // This window as a widget (the QWidget or QDialog it also derives from).
  QWidget* FormWidget();
  const QWidget* FormWidget() const;
  // The window name: the widget's objectName, as UTF-8.
  std::string FormName() const;

  // Records a control in design order (menus included) and gives the object
  // its objectName. Elements of a control array share one name and carry
  // their index. Labels and skin labels are switched to plain text here,
  // because translated captions come from a downloaded file and must never
  // render as markup. A QMenu is recorded through its menuAction().
  template <class T>
  T* addControl(std::string type, std::string name, T* object, int index = -1) {
    addControlObject(std::move(type), std::move(name), object, index);
    return object;
  }

  const std::vector<Control>& Controls() const { return m_controls; }
  // The first control of that name (and index, when one is given), or null.
  const Control* FindControl(std::string_view name, int index = -1) const;

 private:
  void addControlObject(std::string type, std::string name, QObject* object, int index);

  std::vector<Control> m_controls;
};

// Captions, tab texts and column headers of a control, chosen by its type:
// "Label"/"SkinLabel" a QLabel's text; "CommandButton"/"CheckBox"/
// "OptionButton" a QAbstractButton's text; "Frame" a QGroupBox's title;
// "Menu" a QAction's text; "TabStrip" the tabs of a QTabBar or QTabWidget;
// "ListView" the header of a QTreeWidget. A control whose type has no such
// text, or whose object is not of the class its type needs, has none:
// reads give nullopt and writes give false. Indexes count from 0.
std::optional<std::string> CaptionOf(const Control& c);
bool SetCaptionOf(const Control& c, const std::string& text);
std::optional<int> TabCountOf(const Control& c);
std::optional<std::string> TabTextOf(const Control& c, int i);
bool SetTabTextOf(const Control& c, int i, const std::string& text);
std::optional<int> ColumnCountOf(const Control& c);
std::optional<std::string> ColumnTextOf(const Control& c, int i);
bool SetColumnTextOf(const Control& c, int i, const std::string& text);
// Asks a widget to repaint; does nothing for a menu.
void RepaintControl(const Control& c);

// The loaded windows, in load order.
namespace Forms {

// Runs the window's load step when it is not loaded yet; a loaded window is
// left as it is. The window counts as loaded while its load step runs, so a
// load step that loads itself again does nothing, and one that unloads
// itself leaves the list.
void Load(Form& form);
// Takes a loaded window off the list, runs its unload step and hides it.
// The object itself stays; its owner decides when it goes.
void Unload(Form& form);
bool IsLoaded(const Form& form);
std::vector<Form*> Loaded();
Form* FindLoaded(std::string_view name);

// How to build a window's design without loading it (the translation
// template reads windows that are not loaded this way). translatesAtLoad
// tells whether the window's load step translates it. Each window registers
// itself with an explicit call at start-up: a static initialiser in a static
// library may never run.
using DesignBuilder = std::function<std::unique_ptr<Form>()>;
struct Design {
  std::string name;
  DesignBuilder build;
  bool translatesAtLoad = true;
};
void RegisterDesign(std::string name, DesignBuilder build, bool translatesAtLoad);
const Design* FindDesign(std::string_view name);
// The registered windows' names, in the order they were registered.
std::vector<std::string> DesignNames();

// Forgets the loaded list and every design (tests).
void Reset();

}  // namespace Forms
}  // namespace platform
