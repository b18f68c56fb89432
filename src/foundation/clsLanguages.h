#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Form;
}

// One message of the message table.
struct MessageSlot {
  std::string Key;
  std::string Text;
  // The text the slot was stored with: its English text, which a language
  // without the key shows.
  std::string BuiltIn;
  bool Used = false;
};

// The message table and the translator of windows. The program holds one
// instance, App().Languages. Texts are UTF-8.
class clsLanguages {
 public:
  static constexpr int kSlotCount = 201;

  // Stores a message in the first free slot. Keys are not compared: a key
  // stored twice fills a second slot, and the first one keeps counting. A
  // full table stores nothing.
  void setMessage(const std::string& strName, const std::string& strMessage);

  // The text of the first slot with that key (letter case ignored), its first
  // letter upper-cased; "" when no slot holds the key.
  std::string getMessages(const std::string& strName) const;

  // Loads the language strLang from the translation file (English when that
  // leaves no language or a language of one line), translates the captions of
  // myForm's controls, then every stored message. Never fails.
  //
  // The program's own texts are its English: a key the loaded language
  // lacks shows its built-in text. A message goes back to the text it was
  // stored with. A caption goes back to the text it showed before its first
  // translation, but only while it still shows the translation put there
  // (a text the window has set since stays); each control keeps both texts
  // beside it for that.
  void ChangeLanguage(platform::Form& myForm, const std::string& strLang);

  // The language in force: the loaded item lines and the name asked for.
  struct LoadedLanguage {
    std::optional<std::vector<std::string>> lines;
    std::string name;
  };
  LoadedLanguage Loaded() const;
  // Puts a language taken with Loaded() back in force without reading the
  // file (App().CurrentLanguage becomes its name), then translates myForm and
  // every message by it as ChangeLanguage does.
  void ChangeBack(platform::Form& myForm, const LoadedLanguage& loaded);

  // Always "".
  std::string ListLanguages() const;

  // True when asPath names a regular file (links followed) under exactly
  // that name. Folders, FIFOs and devices give False, so the reader never
  // blocks on one.
  static bool LangFileExists(const std::string& asPath);

  // The part of asPath after its last "/"; asPath itself when it has none.
  static std::string LangTrimPath(const std::string& asPath);

  // Writes the template of every key with the text it shows now to
  // "Localization.txt" in the program folder: the loaded windows in load
  // order, then each listed window that is not loaded but has a registered
  // design (built, translated when its load step would translate it, read
  // and destroyed, never loaded), then every used message slot. The file is
  // replaced whole; a failure leaves the old template and goes to ErrorIn.
  void makeLocalizationFile();

  // The reading steps of ChangeLanguage.

  // Sets App().CurrentLanguage to strLang, then loads the first group of
  // the translation file whose name matches it (letter case ignored). When
  // nothing matches or the file cannot be read, the lines loaded before stay.
  void LoadLanguage(const std::string& strLang);

  // The translation of a key in the loaded language, placeholders filled in
  // and first letter upper-cased; "" when the key has none.
  std::string GetTranslation(const std::string& key) const;

  // The item lines of the loaded language; nullopt before any language was
  // loaded, which is not the same as a language with no lines.
  const std::optional<std::vector<std::string>>& TranslationLines() const { return m_lines; }

  const std::array<MessageSlot, kSlotCount>& Slots() const { return m_slots; }

 private:
  void Translate(platform::Form& myForm);

  std::array<MessageSlot, kSlotCount> m_slots;
  std::optional<std::vector<std::string>> m_lines;
};
