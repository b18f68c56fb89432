#include "foundation/MaskMatch.h"

#include <QChar>

namespace maskmatch {
namespace {

// Units above the Unicode range: a raw byte that is not valid UTF-8, and the
// two wildcards. None can equal a decoded character.
constexpr std::uint32_t kRawByte = 0x80000000u;
constexpr std::uint32_t kAnyOne = 0xFFFFFFFEu;
constexpr std::uint32_t kAnyRun = 0xFFFFFFFFu;

struct Decoded {
  std::uint32_t cp;  // a code point, or kRawByte | byte
  std::size_t len;
};

// Strict UTF-8: overlong forms, surrogates and values beyond U+10FFFF are
// taken byte by byte, so any byte sequence has one reading.
Decoded decodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  std::uint32_t cp;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kRawByte | b0, 1};
  }
  if (i + need >= s.size()) return {kRawByte | b0, 1};
  for (std::size_t k = 1; k <= need; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kRawByte | b0, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kRawByte | b0, 1};
  return {cp, need + 1};
}

std::uint32_t fold(std::uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  if (cp & kRawByte) return cp;
  return QChar::toCaseFolded(static_cast<char32_t>(cp));
}

void appendUtf8(std::string& out, std::uint32_t cp) {
  if (cp & kRawByte) {
    out.push_back(static_cast<char>(cp & 0xFF));
  } else if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Mask::Mask(std::string_view mask) {
  if (mask.empty()) return;
  if (mask == "*.*") {
    m_kind = Kind::Everything;
    return;
  }
  bool onlyStars = true;
  for (std::size_t i = 0; i < mask.size();) {
    const Decoded d = decodeAt(mask, i);
    i += d.len;
    if (d.cp == '*') {
      // A run of stars matches what one star matches.
      if (m_units.empty() || m_units.back() != kAnyRun) m_units.push_back(kAnyRun);
      continue;
    }
    onlyStars = false;
    m_units.push_back(d.cp == '?' ? kAnyOne : fold(d.cp));
  }
  m_kind = onlyStars ? Kind::Everything : Kind::Pattern;
}

bool Mask::Matches(std::string_view name) const {
  if (m_kind != Kind::Pattern) return m_kind == Kind::Everything;
  // Greedy match with one back-track point: the last star seen. Linear for
  // masks with one star, as most are.
  const std::size_t m = m_units.size();
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = m;  // none yet
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < m && m_units[p] == kAnyRun) {
      starP = p++;
      starN = n;
      continue;
    }
    const Decoded d = decodeAt(name, n);
    if (p < m && (m_units[p] == kAnyOne || m_units[p] == fold(d.cp))) {
      ++p;
      n += d.len;
      continue;
    }
    if (starP == m) return false;
    // Let the last star swallow one more character and try again after it.
    p = starP + 1;
    starN += decodeAt(name, starN).len;
    n = starN;
  }
  while (p < m && m_units[p] == kAnyRun) ++p;
  return p == m;
}

bool MatchesMask(std::string_view name, std::string_view mask) { return Mask(mask).Matches(name); }

std::string LowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decodeAt(text, i);
    i += d.len;
    std::uint32_t cp = d.cp;
    if (cp < 0x80) {
      if (cp >= 'A' && cp <= 'Z') cp += 32;
    } else if (!(cp & kRawByte)) {
      cp = QChar::toLower(static_cast<char32_t>(cp));
    }
    appendUtf8(out, cp);
  }
  return out;
}

}  // namespace maskmatch
