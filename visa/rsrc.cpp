// rsrc.cpp - resource string parsing.
#include "rsrc.h"

namespace visa {
namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// ASCII-only and independent of locale, so interface names and classes compare the same whatever
// the process locale is.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upperCase(std::string_view s) {
  std::string u(s);
  for (char &c : u) c = upper(c);
  return u;
}

// Splits at "::" outside square brackets. False for an unclosed bracket.
bool split(std::string_view name, std::vector<std::string_view> *fields) {
  std::size_t start = 0;
  bool inBracket = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (inBracket) {
      if (c == ']') inBracket = false;
    } else if (c == '[') {
      inBracket = true;
    } else if (c == ':' && i + 1 < name.size() && name[i + 1] == ':') {
      fields->push_back(name.substr(start, i - start));
      start = i + 2;
      // Step past the second colon as well, so "a:::b" gives the fields "a" and ":b".
      ++i;
    }
  }
  if (inBracket) return false;
  // The tail after the last separator is always pushed, so an empty name yields one empty field,
  // which the caller rejects.
  fields->push_back(name.substr(start));
  return true;
}

// The standard's resource classes: one of them may end a resource name.
bool isResourceClass(std::string_view field) {
  static const char *const kClasses[] = {"INSTR",   "SOCKET",  "INTFC", "BACKPLANE",
                                         "MEMACC",  "SERVANT", "RAW"};
  // Compared after upper-casing, so "socket" or "Instr" also count as a class.
  for (const char *c : kClasses)
    if (upperCase(field) == c) return true;
  return false;
}

}  // namespace

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

bool parseNumber(std::string_view text, unsigned long max, unsigned long *value) {
  bool hex = false;
  // Needs at least one digit after the prefix: "0x" alone stays decimal and then fails at 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    hex = true;
    text.remove_prefix(2);
  }
  if (text.empty()) return false;
  unsigned long v = 0;
  for (char c : text) {
    if (hex ? !isHex(c) : !isDigit(c)) return false;
    const unsigned long d = isDigit(c) ? static_cast<unsigned long>(c - '0')
                                       : static_cast<unsigned long>(upper(c) - 'A' + 10);
    v = v * (hex ? 16 : 10) + d;
    // Checked after every digit, so with max 0xFFFF "65536" fails on its last digit and *value is
    // left unchanged.
    if (v > max) return false;
  }
  *value = v;
  return true;
}

bool parseBoard(std::string_view board, ViUInt16 *number) {
  if (board.empty()) {
    *number = 0;
    return true;
  }
  // Decimal only: "0x1F" is rejected here even though parseNumber would accept it.
  for (char c : board)
    if (!isDigit(c)) return false;
  unsigned long n = 0;
  if (!parseNumber(board, 0xFFFF, &n)) return false;
  *number = static_cast<ViUInt16>(n);
  return true;
}

ViStatus parseResource(std::string_view name, Resource *out) {
  std::vector<std::string_view> fields;
  if (!split(name, &fields)) return VI_ERROR_INV_RSRC_NAME;
  for (std::string_view f : fields)
    if (f.empty()) return VI_ERROR_INV_RSRC_NAME;
  // A name without its class is an INSTR ("GPIB0::5", "ASRL1",
  // "TCPIP0::host::inst0"), as the standard's grammar has it.
  if (!isResourceClass(fields.back())) fields.push_back("INSTR");
  // Reached only when the sole field is itself a class, e.g. "INSTR".
  if (fields.size() < 2) return VI_ERROR_INV_RSRC_NAME;

  // The interface name: letters, and the one hyphenated name (GPIB-VXI).
  const std::string_view head = fields.front();
  std::size_t n = 0;
  while (n < head.size() && (isAlpha(head[n]) || (head[n] == '-' && n > 0))) ++n;
  if (n == 0) return VI_ERROR_INV_RSRC_NAME;

  // Built locally so that *out is untouched on every failure above.
  Resource r;
  r.type = upperCase(head.substr(0, n));
  r.board.assign(head.substr(n));
  // Middle fields keep their case, while the class is upper-cased.
  for (std::size_t i = 1; i + 1 < fields.size(); ++i) r.fields.emplace_back(fields[i]);
  r.resourceClass = upperCase(fields.back());
  *out = std::move(r);
  return VI_SUCCESS;
}

}  // namespace visa
