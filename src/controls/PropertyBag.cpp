/*
 * Implements PropertyBag as a vector of entries in first-write order, with every value held as
 * text or raw bytes. Writers format the value and go through put. Readers go through find, which
 * gives nothing for a missing key or another type, then parse the value and fall back to the
 * caller's default. toBytes writes one line per entry, escaping text and Base64-encoding pictures.
 * fromBytes parses that form into a local bag, checking every key, type and value, and moves the
 * bag into out only when every line passed.
 */
#include "controls/PropertyBag.h"

#include <charconv>
#include <limits>

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>

#include "platform/TextUtil.h"

namespace controls {
namespace {

const char* typeName(PropertyBag::Type t) {
  switch (t) {
    case PropertyBag::Type::Long: return "Long";
    case PropertyBag::Type::Integer: return "Integer";
    case PropertyBag::Type::Boolean: return "Boolean";
    case PropertyBag::Type::String: return "String";
    case PropertyBag::Type::Font: return "Font";
    case PropertyBag::Type::Picture: return "Picture";
  }
  return "";
}

// Inverts typeName by trying each type in turn, so the stored names must match typeName exactly.
std::optional<PropertyBag::Type> typeFromName(std::string_view n) {
  using T = PropertyBag::Type;
  for (T t : {T::Long, T::Integer, T::Boolean, T::String, T::Font, T::Picture})
    if (n == typeName(t)) return t;
  return std::nullopt;
}

template <typename Int>
std::optional<Int> parseInt(std::string_view s) {
  long long v = 0;
  const auto* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || ptr != end || s.empty()) return std::nullopt;
  if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return std::nullopt;
  return static_cast<Int>(v);
}

// Backslash, CR and LF get two-character escapes, so no stored value can split a line. Other
// control bytes become \x with two upper-case hex digits, so byte 7 is written as "\x07".
std::string escape(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (platform::IsControlByte(static_cast<char>(c))) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The inverse of escape. A raw control byte, a trailing lone backslash, an unknown escape letter
// or \x without two hex digits rejects the whole value, so a bad line cannot be half read.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (platform::IsControlByte(c)) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 'x': {
        // Here i is at the 'x', so the two digits must sit at i + 1 and i + 2.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = platform::HexDigitValue(s[i + 1]);
        const int lo = platform::HexDigitValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// A key may not be empty or hold a space, a control byte or '=', since the first '=' on a line
// ends the key in the stored form.
bool validKey(std::string_view k) {
  if (k.empty()) return false;
  for (unsigned char c : k)
    if (c == ' ' || c == '=' || platform::IsControlByte(static_cast<char>(c))) return false;
  return true;
}

// Numbers must fit their width and Booleans must be exactly "-1" or "0". A picture must be empty
// or load as PNG. Strings and fonts pass as they are.
bool validValue(PropertyBag::Type t, const std::string& v) {
  using T = PropertyBag::Type;
  switch (t) {
    case T::Long: return parseInt<std::int32_t>(v).has_value();
    case T::Integer: return parseInt<std::int16_t>(v).has_value();
    case T::Boolean: return v == "-1" || v == "0";
    case T::Picture: {
      if (v.empty()) return true;
      QImage img;
      return img.loadFromData(reinterpret_cast<const uchar*>(v.data()), static_cast<int>(v.size()), "PNG");
    }
    default: return true;
  }
}

}  // namespace

// An existing key keeps its position and takes the new type and value, so keys stay unique.
void PropertyBag::put(const std::string& key, Type type, std::string value) {
  for (auto& e : m_entries)
    if (e.key == key) {
      e.type = type;
      e.value = std::move(value);
      return;
    }
  m_entries.push_back({key, type, std::move(value)});
}

// Only the first entry with the key is examined. A key holding another type gives null, so the
// reader returns its default.
const PropertyBag::Entry* PropertyBag::find(const std::string& key, Type type) const {
  for (const auto& e : m_entries)
    if (e.key == key) return e.type == type ? &e : nullptr;
  return nullptr;
}

void PropertyBag::writeLong(const std::string& key, std::int32_t v) { put(key, Type::Long, std::to_string(v)); }
void PropertyBag::writeInteger(const std::string& key, std::int16_t v) { put(key, Type::Integer, std::to_string(v)); }
void PropertyBag::writeBoolean(const std::string& key, bool v) { put(key, Type::Boolean, v ? "-1" : "0"); }
void PropertyBag::writeString(const std::string& key, const std::string& s) { put(key, Type::String, s); }
void PropertyBag::writeFont(const std::string& key, const QFont& f) {
  put(key, Type::Font, f.toString().toStdString());
}
// A null picture is stored as empty bytes, and readPicture turns those back into a null image.
void PropertyBag::writePicture(const std::string& key, const QImage& picture) {
  std::string bytes;
  if (!picture.isNull()) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    bytes.assign(data.constData(), static_cast<size_t>(data.size()));
  }
  put(key, Type::Picture, std::move(bytes));
}

std::int32_t PropertyBag::readLong(const std::string& key, std::int32_t def) const {
  const Entry* e = find(key, Type::Long);
  return e ? parseInt<std::int32_t>(e->value).value_or(def) : def;
}
std::int16_t PropertyBag::readInteger(const std::string& key, std::int16_t def) const {
  const Entry* e = find(key, Type::Integer);
  return e ? parseInt<std::int16_t>(e->value).value_or(def) : def;
}
bool PropertyBag::readBoolean(const std::string& key, bool def) const {
  const Entry* e = find(key, Type::Boolean);
  // Any stored value other than "0" reads as true.
  return e ? e->value != "0" : def;
}
std::string PropertyBag::readString(const std::string& key, const std::string& def) const {
  const Entry* e = find(key, Type::String);
  return e ? e->value : def;
}
QFont PropertyBag::readFont(const std::string& key, const QFont& def) const {
  const Entry* e = find(key, Type::Font);
  if (!e) return def;
  QFont f;
  // A string that QFont cannot parse gives the default.
  return f.fromString(QString::fromStdString(e->value)) ? f : def;
}
QImage PropertyBag::readPicture(const std::string& key) const {
  const Entry* e = find(key, Type::Picture);
  QImage img;
  if (e && !e->value.empty())
    img.loadFromData(reinterpret_cast<const uchar*>(e->value.data()), static_cast<int>(e->value.size()), "PNG");
  return img;
}

bool PropertyBag::contains(const std::string& key) const { return typeOf(key).has_value(); }

std::optional<PropertyBag::Type> PropertyBag::typeOf(const std::string& key) const {
  for (const auto& e : m_entries)
    if (e.key == key) return e.type;
  return std::nullopt;
}

std::vector<std::string> PropertyBag::keys() const {
  std::vector<std::string> out;
  for (const auto& e : m_entries) out.push_back(e.key);
  return out;
}

// Pictures are Base64-encoded because their bytes are binary. The Base64 alphabet has no backslash
// or line break. For example, writeLong("Width", 120) gives "Width=Long:120\r\n".
std::string PropertyBag::toBytes() const {
  std::string out;
  for (const auto& e : m_entries) {
    out += e.key;
    out += '=';
    out += typeName(e.type);
    out += ':';
    if (e.type == Type::Picture) {
      const QByteArray raw(e.value.data(), static_cast<qsizetype>(e.value.size()));
      out += raw.toBase64().toStdString();
    } else {
      out += escape(e.value);
    }
    out += "\r\n";
  }
  return out;
}

bool PropertyBag::fromBytes(const std::string& bytes, PropertyBag& out) {
  // out is cleared first, so on a failed parse it is left empty. Blank lines are skipped.
  out.clear();
  PropertyBag bag;
  for (std::string_view line : platform::TextLines(bytes)) {
    if (line.empty()) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, eq);
    // The type ends at the first ':' after the '=', so a value may itself contain '=' or ':'.
    const size_t colon = line.find(':', eq + 1);
    if (!validKey(key) || colon == std::string_view::npos) return false;
    const auto type = typeFromName(line.substr(eq + 1, colon - eq - 1));
    if (!type) return false;
    const std::string_view raw = line.substr(colon + 1);
    std::string value;
    if (*type == Type::Picture) {
      auto decoded = QByteArray::fromBase64Encoding(QByteArray(raw.data(), static_cast<qsizetype>(raw.size())),
                                                    QByteArray::AbortOnBase64DecodingErrors);
      // Any character outside the Base64 alphabet aborts the decode and rejects the whole input.
      if (!decoded) return false;
      value.assign(decoded.decoded.constData(), static_cast<size_t>(decoded.decoded.size()));
    } else {
      auto text = unescape(raw);
      if (!text) return false;
      value = std::move(*text);
    }
    if (!validValue(*type, value)) return false;
    // A repeated key goes through put, so the later line's value is kept at the earlier line's
    // position.
    bag.put(std::string(key), *type, std::move(value));
  }
  out = std::move(bag);
  return true;
}

}  // namespace controls
