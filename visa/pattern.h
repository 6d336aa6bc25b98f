// pattern.h - the search expressions of viFindRsrc, matched against
// resource names.
//
//   ?        any one character
//   [list]   one character of the list: single characters and ranges (a-z);
//            a '-' first or last is itself; '\' takes the next one as it is
//   [^list]  one character not in the list
//   *        the expression before it, any number of times (none included)
//   +        the expression before it, once or more
//   a|b      a or b (the whole of each side, lowest precedence)
//   (exp)    exp as one expression, for *, + and |
//   \c       the character c itself ("\*" is a star)
// Every other character stands for itself. The expression must match the
// whole name, and letters match in either case, as interface names and
// resource classes do ("asrl?*" finds ASRL1::INSTR).
//
// An attribute expression in braces may follow: "?*::INSTR{VI_ATTR_INTF_TYPE
// == 4 && VI_ATTR_INTF_NUM != 1}". Comparisons (== != < > <= >=) of an
// attribute with a number (decimal, or hexadecimal after 0x), joined by
// && and || and negated by !, grouped by parentheses; blanks anywhere
// between. Only the attributes a name tells without opening the device are
// known here: VI_ATTR_INTF_TYPE and VI_ATTR_INTF_NUM. Any other name is
// refused: finding out would mean opening every device, and a serial line
// opened is already disturbed.
//
// A compiled pattern is a small automaton run over the name once, one state
// set per character: time grows with the product of the two lengths and
// never with backtracking, and nothing recurses while matching. Parsing
// recurses only into parentheses, at most kMaxNesting deep.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "visa.h"

namespace visa {

// What a resource name tells of its attributes, for attribute expressions.
struct NameFacts {
  ViUInt16 intfType = 0;
  ViUInt16 intfNum = 0;
};

class Pattern {
 public:
  static constexpr int kMaxNesting = 32;

  using Facts = NameFacts;

  // VI_SUCCESS, or VI_ERROR_INV_EXPR for an expression that is empty, has
  // an operator with nothing to apply to ("*x", "a|", "()"), an unclosed or
  // empty list or group, a range backwards ("[z-a]"), a '\' at the end,
  // parentheses nested deeper than kMaxNesting, or an attribute expression
  // that is malformed, names an attribute not known here, or is followed by
  // anything.
  static ViStatus compile(std::string_view expr, Pattern *out);

  // Whether the attribute expression asks for facts (matches() then needs
  // them).
  bool needsFacts() const { return !program_.empty(); }
  bool matches(std::string_view name, const Facts &facts = Facts()) const;

 private:
  // One automaton state. Char and Set consume one character and go to
  // next; Split goes to next and alt without consuming; Match accepts.
  struct State {
    enum Kind { Char, Any, Set, Split, Match } kind;
    unsigned char c = 0;     // Char: the character, upper case
    std::size_t set = 0;     // Set: index into sets_
    std::size_t next = 0;
    std::size_t alt = 0;     // Split only
  };
  struct CharSet {
    bool negated = false;
    bool member[256] = {};
  };
  // The attribute expression, in postfix: values pushed, comparisons and
  // logic applied to the top of a stack.
  struct Step {
    enum Op { Attr, Number, Eq, Ne, Lt, Gt, Le, Ge, And, Or, Not } op;
    unsigned long long value = 0;  // Number: the value; Attr: the attribute
  };
  friend class PatternParser;
  friend class AttrParser;
  bool attributesHold(const Facts &facts) const;

  std::vector<State> states_;
  std::vector<CharSet> sets_;
  std::size_t start_ = 0;
  std::vector<Step> program_;
};

}  // namespace visa
