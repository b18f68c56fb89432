#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QFont;
class QImage;

// The saved state of a placed control: ordered keys with typed values.
// Reading a key that is missing, or that holds another type, gives the
// caller's default. toBytes/fromBytes give the stored form, one
// "KEY=TYPE:VALUE" line per key with CR LF line ends.
namespace controls {

class PropertyBag {
 public:
  enum class Type { Long, Integer, Boolean, String, Font, Picture };

  void writeLong(const std::string& key, std::int32_t value);
  void writeInteger(const std::string& key, std::int16_t value);
  void writeBoolean(const std::string& key, bool value);
  void writeString(const std::string& key, const std::string& utf8);
  void writeFont(const std::string& key, const QFont& font);
  // A null image stores "no picture".
  void writePicture(const std::string& key, const QImage& picture);

  std::int32_t readLong(const std::string& key, std::int32_t def) const;
  std::int16_t readInteger(const std::string& key, std::int16_t def) const;
  bool readBoolean(const std::string& key, bool def) const;
  std::string readString(const std::string& key, const std::string& def) const;
  QFont readFont(const std::string& key, const QFont& def) const;
  QImage readPicture(const std::string& key) const;

  bool contains(const std::string& key) const;
  std::optional<Type> typeOf(const std::string& key) const;
  std::vector<std::string> keys() const;
  bool empty() const { return m_entries.empty(); }
  void clear() { m_entries.clear(); }

  std::string toBytes() const;
  // False, leaving out empty, when any line is malformed.
  static bool fromBytes(const std::string& bytes, PropertyBag& out);

 private:
  struct Entry {
    std::string key;
    Type type;
    std::string value;  // numbers as decimal text, Booleans "-1"/"0", pictures PNG bytes
  };
  void put(const std::string& key, Type type, std::string value);
  const Entry* find(const std::string& key, Type type) const;

  std::vector<Entry> m_entries;
};

}  // namespace controls
