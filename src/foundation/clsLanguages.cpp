#include "foundation/clsLanguages.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariant>

#include "foundation/AppState.h"
#include "foundation/ErrorIn.h"
#include "foundation/modLanguages.h"
#include "platform/FileOps.h"
#include "platform/FormModel.h"
#include "platform/QtString.h"
#include "platform/SerialWriter.h"

using modLanguages::FindNoCase;

namespace {

constexpr const char* kCrLf = "\r\n";

bool sameKey(std::string_view a, std::string_view b) { return a.size() == b.size() && FindNoCase(a, b) == 0; }

size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Cuts the items text at each LF, dropping one CR before it, so files saved
// with CR LF and with LF alone read alike. An empty text has no lines.
std::vector<std::string> splitLines(std::string_view items) {
  std::vector<std::string> lines;
  if (items.empty()) return lines;
  size_t pos = 0;
  for (;;) {
    size_t lf = items.find('\n', pos);
    if (lf == std::string_view::npos) {
      lines.emplace_back(items.substr(pos));
      return lines;
    }
    size_t end = (lf > pos && items[lf - 1] == '\r') ? lf - 1 : lf;
    lines.emplace_back(items.substr(pos, end - pos));
    pos = lf + 1;
  }
}

// One translatable text of a control: the key it is looked up under, and how
// to read and write it.
struct CaptionItem {
  std::string key;
  std::function<std::optional<std::string>()> get;
  std::function<bool(const std::string&)> set;
  // The control's object, which keeps the item's built-in text and the
  // translation last put in its place.
  QObject* holder = nullptr;
};

// The names of the two texts a control keeps per key, as dynamic
// properties: they live and go with the control.
QByteArray builtInName(const std::string& key) { return QByteArray("quillonBuiltIn:") + key.c_str(); }
QByteArray appliedName(const std::string& key) { return QByteArray("quillonApplied:") + key.c_str(); }

using platform::qs;

// Puts translation (or, when it is empty, the built-in text) into the item.
void translateItem(const CaptionItem& item, const std::string& translation) {
  QObject* holder = item.holder;
  if (!holder) return;
  const std::optional<std::string> shown = item.get();
  if (!shown) return;
  const QByteArray builtIn = builtInName(item.key);
  const QByteArray applied = appliedName(item.key);
  if (!holder->property(builtIn.constData()).isValid()) holder->setProperty(builtIn.constData(), qs(*shown));
  if (!translation.empty()) {
    if (item.set(translation)) holder->setProperty(applied.constData(), qs(translation));
    return;
  }
  const QVariant last = holder->property(applied.constData());
  if (!last.isValid()) return;
  // A text the window set after the translation is its own and stays.
  if (last.toString() == qs(*shown)) item.set(holder->property(builtIn.constData()).toString().toStdString());
  holder->setProperty(applied.constData(), QVariant());
}

bool isCaptionType(const std::string& t) {
  return t == "Label" || t == "CommandButton" || t == "SkinLabel" || t == "Frame" || t == "CheckBox";
}

// The keys a control is translated under, in the order they are looked up.
// Elements of an array share the key of their name; option buttons and menus
// add their index, a menu that is no array element "0".
std::vector<CaptionItem> captionItems(const std::string& form, const platform::Control& control) {
  const platform::Control* c = &control;
  std::vector<CaptionItem> items;
  std::string base = form + "_" + c->name;
  QObject* holder = c->object.data();
  auto caption = [c, holder](std::string key) {
    return CaptionItem {std::move(key), [c] { return platform::CaptionOf(*c); },
                        [c](const std::string& t) { return platform::SetCaptionOf(*c, t); }, holder};
  };
  if (isCaptionType(c->type)) {
    if (platform::CaptionOf(*c)) items.push_back(caption(base));
  } else if (c->type == "OptionButton") {
    if (c->IsArrayElement() && platform::CaptionOf(*c)) items.push_back(caption(base + std::to_string(c->index)));
  } else if (c->type == "Menu") {
    if (platform::CaptionOf(*c)) items.push_back(caption(base + std::to_string(c->IsArrayElement() ? c->index : 0)));
  } else if (c->type == "TabStrip") {
    int n = platform::TabCountOf(*c).value_or(0);
    for (int i = 0; i < n; ++i)
      items.push_back({base + "_TABS" + std::to_string(i + 1), [c, i] { return platform::TabTextOf(*c, i); },
                       [c, i](const std::string& t) { return platform::SetTabTextOf(*c, i, t); }, holder});
  } else if (c->type == "ListView") {
    int n = platform::ColumnCountOf(*c).value_or(0);
    for (int i = 0; i < n; ++i)
      items.push_back({base + "_COL" + std::to_string(i + 1), [c, i] { return platform::ColumnTextOf(*c, i); },
                       [c, i](const std::string& t) { return platform::SetColumnTextOf(*c, i, t); }, holder});
  }
  return items;
}

// A line break inside a text is written as the character references of CR
// and LF, so a text of several lines stays on its item line and reads back
// whole. Nothing else is escaped: "&" marks access keys in captions.
const std::pair<const char*, const char*> kLineBreakForms[] = {
    {"\r\n", "&#13;&#10;"}, {"\n", "&#10;"}, {"\r", "&#13;"}};

// Each occurrence of one form of a pair replaced by the other, the pairs
// tried in order at each position.
std::string ReplaceForms(const std::string& text, bool encode) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [plain, coded] : kLineBreakForms) {
      const std::string_view from = encode ? plain : coded;
      if (text.compare(i, from.size(), from) == 0) {
        out += encode ? coded : plain;
        i += from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

std::string EncodeLineBreaks(const std::string& text) { return ReplaceForms(text, true); }

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character a reference names ("amp", "#10", "#x41"), or nothing for
// one XML does not define or a character it does not allow.
std::optional<std::uint32_t> referencedCharacter(std::string_view name) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [n, c] : kNamed)
    if (name == n) return static_cast<std::uint32_t>(c);
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x';
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
  }
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!allowed) return std::nullopt;
  return cp;
}

// The text of an item as the translation file's XML means it: the five
// predefined entities and character references are decoded, in one pass
// ("&amp;lt;" is "&lt;"). An "&" that starts no reference stays as written,
// as it does in the template, where it marks an access key.
std::string DecodeEntities(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      const size_t semi = text.find(';', i + 1);
      if (semi != std::string::npos && semi - i <= 12) {
        if (auto cp = referencedCharacter(std::string_view(text).substr(i + 1, semi - i - 1))) {
          appendUtf8(out, *cp);
          i = semi + 1;
          continue;
        }
      }
    }
    out += text[i++];
  }
  return out;
}

void appendItemLine(std::string& out, const std::string& key, const std::string& value) {
  std::string k = modLanguages::UpperText(key);
  out += "\t\t<" + k + ">" + EncodeLineBreaks(value) + "</" + k + ">" + kCrLf;
}

void appendFormLines(std::string& out, platform::Form& form) {
  std::string name = form.FormName();
  for (const auto& c : form.Controls())
    for (const auto& item : captionItems(name, c))
      if (auto value = item.get()) appendItemLine(out, item.key, *value);
}

const char* const kTemplateHeader[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<XML_DIZ_INFO>",
    "\t<LOCALIZATION_FILE_INFO>",
    "\t\t<LOCALIZATION_FILE_VERSION>1.0</LOCALIZATION_FILE_VERSION>",
    "\t</LOCALIZATION_FILE_INFO>",
    "<LANGUAGE_GROUP xml:lang=\"en\">",
    "\t<LANGUAGE_NAME>English</LANGUAGE_NAME>",
    "\t<DESCRIPTION>This file contains various translations of program buttons, messages and menus in XML "
    "format.  The original document was created using translation software, and may sound strange when read "
    "by people.  We invite you to make modifications to existing languages and translate new languages.  "
    "Please send them to us so that we can update this file and make your translation available to all "
    "users.  Our current email address is located on our homepage which can be visited through the software "
    "or our program folder on your Start Menu.  Before making changes to a localization file please use the "
    "program to download the most recent localization file using the 'Check for Language Updates' button in "
    "the Languages window.</DESCRIPTION>",
    "\t<TRANSLATION_ITEMS>",
};

const char* const kTemplateFooter[] = {"\t</TRANSLATION_ITEMS>", "</LANGUAGE_GROUP>", "</XML_DIZ_INFO>"};

}  // namespace

void clsLanguages::setMessage(const std::string& strName, const std::string& strMessage) {
  for (auto& slot : m_slots) {
    if (slot.Used) continue;
    slot.Used = true;
    slot.Key = strName;
    slot.Text = strMessage;
    slot.BuiltIn = strMessage;
    return;
  }
}

std::string clsLanguages::getMessages(const std::string& strName) const {
  for (const auto& slot : m_slots) {
    if (!slot.Used) break;
    if (sameKey(slot.Key, strName)) return modLanguages::UpperFirst(slot.Text);
  }
  return "";
}

void clsLanguages::ChangeLanguage(platform::Form& myForm, const std::string& strLang) {
  LoadLanguage(strLang);
  if (!m_lines || m_lines->size() == 1) LoadLanguage("English");
  Translate(myForm);
}

clsLanguages::LoadedLanguage clsLanguages::Loaded() const { return {m_lines, App().CurrentLanguage}; }

void clsLanguages::ChangeBack(platform::Form& myForm, const LoadedLanguage& loaded) {
  m_lines = loaded.lines;
  App().CurrentLanguage = loaded.name;
  Translate(myForm);
}

void clsLanguages::Translate(platform::Form& myForm) {
  std::string form = myForm.FormName();
  for (const auto& c : myForm.Controls()) {
    for (const auto& item : captionItems(form, c)) {
      translateItem(item, GetTranslation(item.key));
      platform::RepaintControl(c);
    }
  }

  for (auto& slot : m_slots) {
    if (!slot.Used) continue;
    std::string t = GetTranslation(slot.Key);
    slot.Text = t.empty() ? slot.BuiltIn : t;
  }
}

std::string clsLanguages::ListLanguages() const { return ""; }

bool clsLanguages::LangFileExists(const std::string& asPath) {
  if (asPath.empty()) return false;
  struct stat st {};
  if (platform::fileops::Stat(asPath, st, true) != 0) return false;
  return S_ISREG(st.st_mode);
}

std::string clsLanguages::LangTrimPath(const std::string& asPath) {
  size_t slash = asPath.rfind('/');
  return slash == std::string::npos ? asPath : asPath.substr(slash + 1);
}

void clsLanguages::LoadLanguage(const std::string& strLang) {
  App().CurrentLanguage = strLang;
  std::optional<std::string> text = modLanguages::ReadTranslationFile();
  if (!text) return;

  std::optional<std::vector<std::string>> chosen;
  modLanguages::WalkLanguageGroups(*text, [&](const modLanguages::LanguageGroup& g) {
    if (!modLanguages::SameLanguageName(g.name, strLang)) return true;
    static constexpr std::string_view kOpen = "<TRANSLATION_ITEMS>";
    size_t a = FindNoCase(g.text, kOpen);
    size_t b = FindNoCase(g.text, "</TRANSLATION_ITEMS>");
    if (a != std::string_view::npos && b != std::string_view::npos && b >= a + kOpen.size())
      chosen = splitLines(g.text.substr(a + kOpen.size(), b - a - kOpen.size()));
    // The first group of the name decides, loaded or not.
    return false;
  });
  if (chosen) m_lines = std::move(chosen);
}

std::string clsLanguages::GetTranslation(const std::string& key) const {
  std::string result;
  if (m_lines) {
    for (const auto& line : *m_lines) {
      if (line.empty()) continue;
      size_t gt = line.find('>');
      std::string_view head = std::string_view(line).substr(0, gt);
      if (codePoints(head) <= 2) continue;
      size_t lt = head.find('<');
      std::string_view tag = lt == std::string_view::npos ? head : head.substr(lt + 1);
      if (!sameKey(tag, key)) continue;
      // This line decides. Its text starts right after the opening tag,
      // which ends at the first ">", and runs to the closing tag.
      if (gt != std::string::npos) {
        size_t start = gt + 1;
        size_t close = FindNoCase(line, "</" + key + ">");
        if (close != std::string::npos && close >= start) result = DecodeEntities(line.substr(start, close - start));
      }
      break;
    }
  }
  const AppState& app = App();
  result = modLanguages::ReplaceNoCase(result, "[ProgramName]", app.ProgramName);
  result = modLanguages::ReplaceNoCase(result, "[CompanyName]", app.CompanyName);
  result = modLanguages::ReplaceNoCase(result, "[Website]", app.Website);
  return modLanguages::UpperFirst(std::move(result));
}

void clsLanguages::makeLocalizationFile() {
  guarded("clsLanguages.makeLocalizationFile()", NoArgs, [&] {
    std::string out;
    for (const char* line : kTemplateHeader) out += std::string(line) + kCrLf;

    for (platform::Form* form : platform::Forms::Loaded()) appendFormLines(out, *form);

    // Windows that are not loaded are built from their designs and read,
    // never loaded: their load steps would start a backup, a restore or a
    // download.
    for (const auto& name : modLanguages::TemplateWindowNames()) {
      if (platform::Forms::FindLoaded(name)) continue;
      const platform::Forms::Design* design = platform::Forms::FindDesign(name);
      if (!design || !design->build) continue;
      bool translates = design->translatesAtLoad;
      std::unique_ptr<platform::Form> window = design->build();
      if (!window) continue;
      if (translates) ChangeLanguage(*window, App().CurrentLanguage);
      appendFormLines(out, *window);
    }

    for (const auto& slot : m_slots) {
      if (!slot.Used) break;
      appendItemLine(out, slot.Key, slot.Text);
    }
    for (const auto& [key, text] : modLanguages::MessagesBeyondTheTable()) appendItemLine(out, key, text);

    for (const char* line : kTemplateFooter) out += std::string(line) + kCrLf;

    const platform::Failure written = platform::WriteWholeAwaited(modLanguages::TemplateFile(), std::move(out), 0666);
    if (written.failed()) RaiseFailure(written);
  });
}
