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

class Pattern {
 public:
  static constexpr int kMaxNesting = 32;

  // VI_SUCCESS, or VI_ERROR_INV_EXPR for an expression that is empty, has
  // an operator with nothing to apply to ("*x", "a|", "()"), an unclosed or
  // empty list or group, a range backwards ("[z-a]"), a '\' at the end,
  // parentheses nested deeper than kMaxNesting, or an attribute expression
  // ("{...}", which this finder does not evaluate).
  static ViStatus compile(std::string_view expr, Pattern *out);

  bool matches(std::string_view name) const;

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
  friend class PatternParser;

  std::vector<State> states_;
  std::vector<CharSet> sets_;
  std::size_t start_ = 0;
};

}  // namespace visa
