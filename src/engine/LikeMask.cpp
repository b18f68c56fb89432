/*
 * Matches text against Like-style masks: "*" matches any run, "?" one character, "#" one digit,
 * and "[...]" a set or range, negated by a leading "!"; anything else matches itself exactly. Both
 * pattern and text are decoded from UTF-8 into code points. The pattern is compiled once into
 * tokens held by LikePattern, and matchTokens walks them with a single backtrack point.
 * IncludeMasks and ExcludeMasks turn the user's mask boxes into a "|"-joined string and a list,
 * and ExcludeFilter decodes a path once to test it against all its patterns.
 */
#include "engine/LikeMask.h"
#include "platform/TextUtil.h"

#include <cstdint>

namespace engine {
namespace {

// One decoded character; invalid bytes become 0x110000 + byte so they only
// equal themselves and sort past every code point.
std::vector<std::uint32_t> decode(std::string_view s) {
  std::vector<std::uint32_t> out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      len = 1;
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    }
    // Each of these makes only the lead byte invalid: a lead byte of no valid form, a sequence cut
    // off by the end, a bad continuation byte, an overlong form, a value past 0x10FFFF, or a
    // surrogate. Decoding then resumes at the next byte.
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (ok && len > 1) {
      // The smallest code point each length may carry. For example, C0 80 decodes to 0, which is
      // overlong, so it yields two invalid entries.
      static const std::uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
      if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      out.push_back(0x110000u + c);
      ++i;
    } else {
      out.push_back(cp);
      i += len;
    }
  }
  return out;
}

enum class Kind { Literal, AnyRun, AnyOne, Digit, Set };

struct Range {
  std::uint32_t lo, hi;
};

struct Token {
  Kind kind = Kind::Literal;
  std::uint32_t ch = 0;
  bool negate = false;
  std::vector<Range> ranges;

  bool matches(std::uint32_t c) const {
    switch (kind) {
      case Kind::Literal: return c == ch;
      case Kind::AnyOne: return true;
      case Kind::Digit: return c >= '0' && c <= '9';
      case Kind::Set: {
        bool in = false;
        for (const auto& r : ranges)
          if (c >= r.lo && c <= r.hi) in = true;
        return in != negate;
      }
      // AnyRun is handled by matchTokens and never goes through matches.
      case Kind::AnyRun: break;
    }
    return false;
  }
};

std::vector<Token> compile(const std::vector<std::uint32_t>& p) {
  std::vector<Token> out;
  size_t i = 0;
  while (i < p.size()) {
    std::uint32_t c = p[i];
    Token t;
    if (c == '*') {
      // Consecutive stars collapse into one AnyRun token, so "a**b" compiles like "a*b".
      if (out.empty() || out.back().kind != Kind::AnyRun) {
        t.kind = Kind::AnyRun;
        out.push_back(t);
      }
      ++i;
      continue;
    }
    if (c == '?') {
      t.kind = Kind::AnyOne;
    } else if (c == '#') {
      t.kind = Kind::Digit;
    } else if (c == '[') {
      size_t j = i + 1;
      bool negate = j < p.size() && p[j] == '!';
      if (negate) ++j;
      size_t first = j;
      // The set body starts after "[" and an optional "!", so "[]a]" is the set of "]" and "a".
      if (j < p.size() && p[j] == ']') ++j;  // a "]" first is listed itself
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) {
        t.kind = Kind::Literal;  // no closing "]": the "[" stands for itself
        t.ch = c;
        out.push_back(t);
        ++i;
        continue;
      }
      t.kind = Kind::Set;
      t.negate = negate;
      for (size_t k = first; k < j; ++k) {
        // Three code points x-y form a range, kept only when x <= y, so "[z-a]" adds nothing. A
        // "-" that comes first or last is itself a member: "[a-]" holds "a" and "-".
        if (k + 2 < j && p[k + 1] == '-') {
          if (p[k] <= p[k + 2]) t.ranges.push_back({p[k], p[k + 2]});
          k += 2;
        } else {
          t.ranges.push_back({p[k], p[k]});
        }
      }
      out.push_back(t);
      i = j + 1;
      continue;
    } else {
      t.kind = Kind::Literal;
      t.ch = c;
    }
    out.push_back(t);
    ++i;
  }
  return out;
}

// Iterative match with one backtrack point per "*": linear enough for paths.
bool matchTokens(const std::vector<Token>& pat, const std::vector<std::uint32_t>& text) {
  // starP and starT record the last "*" and where its run ends. On a mismatch the star takes one
  // more character and matching resumes after it. For example, "*b" against "abb" first fails at
  // "a", then at the end after "ab", and succeeds with the star taking "ab".
  size_t p = 0, t = 0;
  size_t starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pat.size() && pat[p].kind == Kind::AnyRun) {
      starP = p++;
      starT = t;
    } else if (p < pat.size() && pat[p].matches(text[t])) {
      ++p;
      ++t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p].kind == Kind::AnyRun) ++p;
  return p == pat.size();
}

}  // namespace

struct LikePattern::Compiled {
  std::vector<Token> tokens;
};

// The pattern is decoded and compiled once here, so Matches decodes only the text.
LikePattern::LikePattern(std::string_view pattern) : m_compiled(std::make_unique<Compiled>()) {
  m_compiled->tokens = compile(decode(pattern));
}
LikePattern::~LikePattern() = default;
LikePattern::LikePattern(LikePattern&&) noexcept = default;
LikePattern& LikePattern::operator=(LikePattern&&) noexcept = default;

bool LikePattern::Matches(std::string_view text) const { return MatchesDecoded(decode(text)); }

bool LikePattern::MatchesDecoded(const std::vector<std::uint32_t>& text) const {
  return matchTokens(m_compiled->tokens, text);
}

// Compiles the pattern on every call, whereas a LikePattern reuses one compilation.
bool Like(std::string_view text, std::string_view pattern) { return LikePattern(pattern).Matches(text); }

// Blank input becomes "*.*;". Spaces are dropped everywhere, even inside a mask, and each comma or
// semicolon becomes "|". So "*.txt, *.doc" gives "*.txt|*.doc", and the default gives "*.*|".
std::string IncludeMasks(const std::string& include) {
  std::string source = platform::TrimBlanks(include).empty() ? std::string("*.*;") : include;
  std::string out;
  for (char c : source) {
    if (c == ' ') continue;
    out += (c == ',' || c == ';') ? '|' : c;
  }
  return out;
}

// Blank input gives no masks. Otherwise each piece between separators is trimmed and kept, empty
// ones included, so "a;;b" yields "a", "" and "b".
std::vector<std::string> ExcludeMasks(const std::string& exclude) {
  std::vector<std::string> out;
  if (platform::TrimBlanks(exclude).empty()) return out;
  // Commas separate masks as semicolons do: the editor asks for commas,
  // and the include box has always taken both.
  size_t start = 0;
  for (;;) {
    size_t sep = exclude.find_first_of(";,", start);
    out.push_back(
        platform::TrimBlanks(exclude.substr(start, sep == std::string::npos ? std::string::npos : sep - start)));
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return out;
}

ExcludeFilter::ExcludeFilter(const std::vector<std::string>& masks) {
  for (const auto& m : masks) m_patterns.emplace_back(m);
}

bool ExcludeFilter::Excludes(std::string_view path) const {
  // With no patterns nothing is excluded, and the path is not decoded.
  if (m_patterns.empty()) return false;
  std::vector<std::uint32_t> text = decode(path);
  for (const auto& p : m_patterns)
    if (p.MatchesDecoded(text)) return true;
  return false;
}

}  // namespace engine
