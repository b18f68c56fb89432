/*
 * Keeps a process-wide registry of loaded forms and registered designs, and reads or writes the
 * visible text of a form's controls through the Qt object each control holds. A Form records its
 * controls by type, name and index. The free functions pick the Qt class to cast to from the
 * control's type string, and give nullopt or false where the held object is null or is not of that
 * class. Forms::Load and Unload keep the loaded list and call the form's Form_Load or Form_Unload
 * hooks; a Form's destructor also takes it off the list.
 */
#include "platform/FormModel.h"

#include <algorithm>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

#include "platform/QtString.h"

namespace platform {
namespace {

// Type strings compare exactly; a type not listed in these checks gets no caption from CaptionOf
// or SetCaptionOf.
bool isLabelType(const std::string& t) { return t == "Label" || t == "SkinLabel"; }
bool isButtonType(const std::string& t) { return t == "CommandButton" || t == "CheckBox" || t == "OptionButton"; }

// Null for anything but a ListView backed by a QTreeWidget. The column functions test this first,
// since columnCount checks no type itself.
QTreeWidgetItem* headerOf(const Control& c) {
  if (c.type != "ListView") return nullptr;
  auto* tree = qobject_cast<QTreeWidget*>(c.object.data());
  return tree ? tree->headerItem() : nullptr;
}

int columnCount(const Control& c) {
  auto* tree = qobject_cast<QTreeWidget*>(c.object.data());
  return tree ? tree->columnCount() : 0;
}

struct Registry {
  std::vector<Form*> loaded;
  std::vector<Forms::Design> designs;
};

// A function-local static, so the registry is built on first use.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

Form::~Form() {
  auto& list = registry().loaded;
  // Drops the form without calling Form_Unload or hiding it.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Null unless the concrete form is also a QWidget; FormName then gives "".
QWidget* Form::FormWidget() { return dynamic_cast<QWidget*>(this); }
const QWidget* Form::FormWidget() const { return dynamic_cast<const QWidget*>(this); }

std::string Form::FormName() const {
  const QWidget* w = FormWidget();
  return w ? ss(w->objectName()) : std::string();
}

void Form::addControlObject(std::string type, std::string name, QObject* object, int index) {
  if (object) {
    object->setObjectName(qs(name));
    // The name goes on the menu, but the menu's action is stored, so a "Menu" caption is read and
    // set as QAction text.
    if (auto* menu = qobject_cast<QMenu*>(object)) object = menu->menuAction();
    // Plain text makes markup in a label's caption show as written; SetCaptionOf sets the same
    // format again before each text.
    if (isLabelType(type))
      if (auto* label = qobject_cast<QLabel*>(object)) label->setTextFormat(Qt::PlainText);
  }
  // Every negative index is stored as -1.
  m_controls.push_back(Control {std::move(type), std::move(name), index < 0 ? -1 : index, object});
}

const Control* Form::FindControl(std::string_view name, int index) const {
  // A negative index matches any index: with "Opt" added at index 0 and then 1, FindControl("Opt",
  // -1) gives the one at 0.
  for (const auto& c : m_controls)
    if (c.name == name && (index < 0 || c.index == index)) return &c;
  return nullptr;
}

std::optional<std::string> CaptionOf(const Control& c) {
  QObject* o = c.object.data();
  if (!o) return std::nullopt;
  if (isLabelType(c.type)) {
    if (auto* w = qobject_cast<QLabel*>(o)) return ss(w->text());
  } else if (isButtonType(c.type)) {
    if (auto* w = qobject_cast<QAbstractButton*>(o)) return ss(w->text());
  } else if (c.type == "Frame") {
    if (auto* w = qobject_cast<QGroupBox*>(o)) return ss(w->title());
  } else if (c.type == "Menu") {
    if (auto* a = qobject_cast<QAction*>(o)) return ss(a->text());
  }
  return std::nullopt;
}

bool SetCaptionOf(const Control& c, const std::string& text) {
  QObject* o = c.object.data();
  if (!o) return false;
  if (isLabelType(c.type)) {
    if (auto* w = qobject_cast<QLabel*>(o)) {
      w->setTextFormat(Qt::PlainText);
      w->setText(qs(text));
      return true;
    }
  } else if (isButtonType(c.type)) {
    if (auto* w = qobject_cast<QAbstractButton*>(o)) {
      w->setText(qs(text));
      return true;
    }
  } else if (c.type == "Frame") {
    if (auto* w = qobject_cast<QGroupBox*>(o)) {
      w->setTitle(qs(text));
      return true;
    }
  } else if (c.type == "Menu") {
    if (auto* a = qobject_cast<QAction*>(o)) {
      a->setText(qs(text));
      return true;
    }
  }
  return false;
}

std::optional<int> TabCountOf(const Control& c) {
  // A TabStrip may be a QTabBar or a QTabWidget; the bar is tried first.
  if (c.type != "TabStrip") return std::nullopt;
  if (auto* bar = qobject_cast<QTabBar*>(c.object.data())) return bar->count();
  if (auto* tabs = qobject_cast<QTabWidget*>(c.object.data())) return tabs->count();
  return std::nullopt;
}

std::optional<std::string> TabTextOf(const Control& c, int i) {
  auto n = TabCountOf(c);
  if (!n || i < 0 || i >= *n) return std::nullopt;
  if (auto* bar = qobject_cast<QTabBar*>(c.object.data())) return ss(bar->tabText(i));
  // TabCountOf gave a count, and the bar is ruled out, so the object is a QTabWidget.
  return ss(qobject_cast<QTabWidget*>(c.object.data())->tabText(i));
}

bool SetTabTextOf(const Control& c, int i, const std::string& text) {
  auto n = TabCountOf(c);
  if (!n || i < 0 || i >= *n) return false;
  if (auto* bar = qobject_cast<QTabBar*>(c.object.data())) bar->setTabText(i, qs(text));
  else qobject_cast<QTabWidget*>(c.object.data())->setTabText(i, qs(text));
  return true;
}

std::optional<int> ColumnCountOf(const Control& c) {
  if (!headerOf(c)) return std::nullopt;
  return columnCount(c);
}

std::optional<std::string> ColumnTextOf(const Control& c, int i) {
  QTreeWidgetItem* header = headerOf(c);
  if (!header || i < 0 || i >= columnCount(c)) return std::nullopt;
  return ss(header->text(i));
}

bool SetColumnTextOf(const Control& c, int i, const std::string& text) {
  QTreeWidgetItem* header = headerOf(c);
  if (!header || i < 0 || i >= columnCount(c)) return false;
  header->setText(i, qs(text));
  return true;
}

void RepaintControl(const Control& c) {
  // Objects that are no widget, such as a menu's action, are skipped.
  if (auto* w = qobject_cast<QWidget*>(c.object.data())) w->update();
}

namespace Forms {

void Load(Form& form) {
  // A form already loaded does not get Form_Load again. It is listed before Form_Load runs, so
  // IsLoaded is true inside that hook.
  if (IsLoaded(form)) return;
  registry().loaded.push_back(&form);
  form.Form_Load();
}

void Unload(Form& form) {
  auto& list = registry().loaded;
  auto it = std::find(list.begin(), list.end(), &form);
  // Unloading a form that is not loaded does nothing.
  if (it == list.end()) return;
  list.erase(it);
  form.Form_Unload();
  if (QWidget* w = form.FormWidget()) w->hide();
}

bool IsLoaded(const Form& form) {
  const auto& list = registry().loaded;
  return std::find(list.begin(), list.end(), &form) != list.end();
}

// Returns a copy, so callers can load or unload forms while going through it.
std::vector<Form*> Loaded() { return registry().loaded; }

Form* FindLoaded(std::string_view name) {
  // The first match in load order.
  for (Form* f : registry().loaded)
    if (f->FormName() == name) return f;
  return nullptr;
}

void RegisterDesign(std::string name, DesignBuilder build, bool translatesAtLoad) {
  auto& designs = registry().designs;
  // Registering a name again replaces its builder and flag in place, so its position in
  // DesignNames stays.
  for (auto& d : designs) {
    if (d.name == name) {
      d.build = std::move(build);
      d.translatesAtLoad = translatesAtLoad;
      return;
    }
  }
  designs.push_back(Design {std::move(name), std::move(build), translatesAtLoad});
}

// Points into the design list, so a later RegisterDesign that appends, or Reset, can leave it
// dangling.
const Design* FindDesign(std::string_view name) {
  for (const auto& d : registry().designs)
    if (d.name == name) return &d;
  return nullptr;
}

std::vector<std::string> DesignNames() {
  std::vector<std::string> names;
  for (const auto& d : registry().designs) names.push_back(d.name);
  return names;
}

// Forgets every form without calling Form_Unload or hiding it.
void Reset() { registry() = Registry {}; }

}  // namespace Forms
}  // namespace platform
