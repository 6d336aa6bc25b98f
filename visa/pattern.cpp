// pattern.cpp - search expressions compiled into an automaton (one state per
// character or operator) and run over a name with a set of live states.
#include "pattern.h"

#include <utility>

namespace visa {
namespace {

// Case mapping covers ASCII letters only. Matching ignores case: a literal is stored in upper case
// and compared with the name's character passed through upper, while a set records both cases of
// each member.
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

// Recursive descent over the expression, building the automaton in
// pieces: each piece has a first state and the exits still to be joined to
// whatever follows it.
class PatternParser {
 public:
  PatternParser(std::string_view expr, Pattern *p) : in_(expr), p_(p) {}

  bool parse();

 private:
  using State = Pattern::State;
  // A transition of a piece that is not yet joined. It names a state and which of its two targets
  // join will fill in.
  struct Exit {
    std::size_t state;
    bool alt;  // the exit is the Split's alt, not its next
  };
  struct Piece {
    std::size_t first = 0;
    std::vector<Exit> exits;
  };

  // Returns the new state's index. Pieces keep indices rather than references because states_ may
  // reallocate as it grows.
  std::size_t add(State s) {
    p_->states_.push_back(s);
    return p_->states_.size() - 1;
  }
  // Points each open exit of from at state to. The caller then replaces from's exits with those of
  // the piece that follows.
  void join(const Piece &from, std::size_t to) {
    for (const Exit &e : from.exits) {
      State &s = p_->states_[e.state];
      (e.alt ? s.alt : s.next) = to;
    }
  }
  bool more() const { return pos_ < in_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(in_[pos_]); }

  // All exits of the whole expression lead to a single Match state. A name therefore matches only
  // when it is consumed entirely with Match still live, never as a substring.
  bool regex() {
    Piece whole;
    if (!alternatives(0, &whole)) return false;
    const std::size_t match = add({Pattern::State::Match});
    join(whole, match);
    p_->start_ = whole.first;
    return true;
  }

  // a|b|...
  bool alternatives(int depth, Piece *out) {
    if (!sequence(depth, out)) return false;
    while (more() && peek() == '|') {
      ++pos_;
      Piece right;
      if (!sequence(depth, &right)) return false;
      // For "a|b": Char a is state 0, Char b is 1, and this Split becomes 2 with next 0 and alt 1.
      // The piece starts at 2 and keeps both sides' exits. A chain of '|' nests its splits to the
      // left.
      State split{State::Split};
      split.next = out->first;
      split.alt = right.first;
      out->first = add(split);
      out->exits.insert(out->exits.end(), right.exits.begin(), right.exits.end());
    }
    return true;
  }

  // One or more repeated atoms, up to '|', ')', an attribute expression or
  // the end.
  bool sequence(int depth, Piece *out) {
    bool any = false;
    // An empty sequence returns false, so "|a", "a|" and "()" are all invalid.
    while (more() && peek() != '|' && peek() != ')' && peek() != '{') {
      Piece next;
      if (!repeated(depth, &next)) return false;
      // Concatenation: the exits so far go to the new atom's first state, and the new atom's exits
      // become the sequence's exits.
      if (any) {
        join(*out, next.first);
        out->exits = std::move(next.exits);
      } else {
        *out = std::move(next);
        any = true;
      }
    }
    return any;
  }

  // An atom followed by any number of '*' and '+'.
  bool repeated(int depth, Piece *out) {
    if (!atom(depth, out)) return false;
    while (more() && (peek() == '*' || peek() == '+')) {
      const bool star = peek() == '*';
      ++pos_;
      // The split's next loops back to the atom and its alt is the way out. For "a*", Char a is 0
      // and the Split is 1 with next 0; a's exit joins to 1, and the piece starts at 1 so a can be
      // skipped. For "a+" the piece starts at 0, so a is taken at least once.
      State split{State::Split};
      split.next = out->first;
      const std::size_t s = add(split);
      join(*out, s);
      if (star) out->first = s;
      out->exits.assign(1, Exit{s, true});
    }
    return true;
  }

  bool atom(int depth, Piece *out) {
    const unsigned char c = peek();
    switch (c) {
      // A repeat with nothing before it, as in "*a", is invalid.
      case '*':
      case '+':
        return false;
      case '?':
        ++pos_;
        return single({State::Any}, out);
      case '[':
        ++pos_;
        return list(out);
      case '(': {
        // Open parentheses are capped at Pattern::kMaxNesting, which keeps recursion bounded; a
        // missing ')' fails.
        if (depth + 1 > Pattern::kMaxNesting) return false;
        ++pos_;
        if (!alternatives(depth + 1, out)) return false;
        if (!more() || peek() != ')') return false;
        ++pos_;
        return true;
      }
      case '\\':
        // A trailing backslash fails. Otherwise the escaped character, even '*', '|' or '{', is a
        // plain literal.
        if (pos_ + 1 >= in_.size()) return false;
        pos_ += 2;
        return literal(static_cast<unsigned char>(in_[pos_ - 1]), out);
      default:
        ++pos_;
        return literal(c, out);
    }
  }

  bool literal(unsigned char c, Piece *out) {
    State s{State::Char};
    s.c = upper(c);
    return single(s, out);
  }

  bool single(State s, Piece *out) {
    const std::size_t i = add(s);
    out->first = i;
    out->exits.assign(1, Exit{i, false});
    return true;
  }

  // After '[': the members up to the closing ']'.
  bool list(Piece *out) {
    Pattern::CharSet set;
    if (more() && peek() == '^') {
      set.negated = true;
      ++pos_;
    }
    bool any = false;
    for (;;) {
      if (!more()) return false;
      unsigned char lo = peek();
      if (lo == ']') break;
      if (!member(&lo)) return false;
      unsigned char hi = lo;
      // "a-z": a range, unless the '-' is the last member.
      if (pos_ + 1 < in_.size() && peek() == '-' && in_[pos_ + 1] != ']') {
        // A range needs hi >= lo, so "[z-a]" fails. In "[a-]" the '-' is an ordinary member
        // because ']' follows it.
        ++pos_;
        if (!member(&hi) || hi < lo) return false;
      }
      // Each value in the range is marked in both cases: "[a-c]" marks a, b, c, A, B and C, and
      // with '^' the matcher refuses all six.
      for (unsigned v = lo; v <= hi; ++v) {
        set.member[upper(static_cast<unsigned char>(v))] = true;
        set.member[lower(static_cast<unsigned char>(v))] = true;
      }
      any = true;
    }
    ++pos_;  // ']'
    // "[]" and "[^]" fail because a ']' in first place ends the list; a literal ']' member must be
    // escaped.
    if (!any) return false;
    p_->sets_.push_back(set);
    State s{State::Set};
    s.set = p_->sets_.size() - 1;
    return single(s, out);
  }

  // One member character of a list, '\' taking the next one as it is.
  bool member(unsigned char *c) {
    // Only called while a character remains; a backslash with nothing after it fails.
    if (peek() == '\\') {
      if (pos_ + 1 >= in_.size()) return false;
      ++pos_;
    }
    *c = peek();
    ++pos_;
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  Pattern *p_;
};

// The attribute expression between the braces, into postfix steps.
class AttrParser {
 public:
  AttrParser(std::string_view text, std::vector<Pattern::Step> *out) : in_(text), out_(out) {}

  // The whole brace text must be consumed; anything left after the expression except blanks makes
  // it invalid.
  bool parse() {
    if (!either(0)) return false;
    blanks();
    return pos_ == in_.size();
  }

 private:
  using Step = Pattern::Step;

  void blanks() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t')) ++pos_;
  }
  // Takes word (after blanks) if it comes next.
  bool take(std::string_view word) {
    blanks();
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  void emit(Step::Op op, unsigned long long value = 0) { out_->push_back({op, value}); }

  // a || b || ...
  bool either(int depth) {
    // '&&' binds tighter than '||' because both sits below either, and both are left-associative:
    // "A || B && C" emits A B C And Or.
    if (!both(depth)) return false;
    while (take("||")) {
      if (!both(depth)) return false;
      emit(Step::Or);
    }
    return true;
  }

  // a && b && ...
  bool both(int depth) {
    if (!unary(depth)) return false;
    while (take("&&")) {
      if (!unary(depth)) return false;
      emit(Step::And);
    }
    return true;
  }

  bool unary(int depth) {
    if (depth >= Pattern::kMaxNesting) return false;
    blanks();
    // A leading "!=" is not taken as negation, so it falls through to comparison, whose operand
    // fails on it.
    if (in_.substr(pos_, 2) != "!=" && take("!")) {
      if (!unary(depth + 1)) return false;
      emit(Step::Not);
      return true;
    }
    // Depth rises only at '!' and '(', so kMaxNesting bounds both kinds of nesting.
    if (take("(")) return either(depth + 1) && take(")");
    return comparison();
  }

  // Each leaf must be a comparison: a bare operand such as "VI_ATTR_INTF_NUM" with no operator is
  // invalid.
  bool comparison() {
    if (!operand()) return false;
    // Two-character operators first, so that "<=" is not "<".
    static const struct {
      const char *text;
      Step::Op op;
    } kOps[] = {{"==", Step::Eq}, {"!=", Step::Ne}, {"<=", Step::Le},
                {">=", Step::Ge}, {"<", Step::Lt},  {">", Step::Gt}};
    for (const auto &o : kOps) {
      if (!take(o.text)) continue;
      if (!operand()) return false;
      emit(o.op);
      return true;
    }
    return false;
  }

  bool isWordChar(char c) const {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  }

  // An attribute a name tells, or a number up to 0xFFFFFFFF.
  bool operand() {
    blanks();
    const std::size_t start = pos_;
    while (pos_ < in_.size() && isWordChar(in_[pos_])) ++pos_;
    const std::string_view word = in_.substr(start, pos_ - start);
    if (word.empty()) return false;
    if (word == "VI_ATTR_INTF_TYPE" || word == "VI_ATTR_INTF_NUM") {
      emit(Step::Attr, word == "VI_ATTR_INTF_TYPE" ? VI_ATTR_INTF_TYPE : VI_ATTR_INTF_NUM);
      return true;
    }
    // "0x" alone is not hex, so its 'x' then fails as a decimal digit. "0x1F" gives 31.
    const bool hex = word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X');
    unsigned long long v = 0;
    for (std::size_t i = hex ? 2 : 0; i < word.size(); ++i) {
      const char c = word[i];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return false;
      v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
      // The check runs after each digit, so v stays below 0xFFFFFFFF*16+16 and cannot wrap;
      // "4294967296" fails.
      if (v > 0xFFFFFFFFull) return false;
    }
    emit(Step::Number, v);
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::vector<Pattern::Step> *out_;
};

bool PatternParser::parse() {
  if (!regex()) return false;
  if (!more()) return true;
  // What is left is "{...}", with nothing after the closing brace.
  if (peek() != '{' || in_.back() != '}' || in_.size() - pos_ < 2) return false;
  // The braces are stripped before parsing. "{}" passes empty text, which fails at its first
  // operand, and a ')' left over at the top level fails because it is not '{'.
  AttrParser attrs(in_.substr(pos_ + 1, in_.size() - pos_ - 2), &p_->program_);
  return attrs.parse();
}

bool Pattern::attributesHold(const Facts &facts) const {
  // The postfix program runs on a stack, and the grammar guarantees that each operator finds its
  // operands. "VI_ATTR_INTF_NUM > 0 && VI_ATTR_INTF_NUM < 5" becomes Attr 0 Gt Attr 5 Lt And; with
  // intfNum 2 it yields 1, then 1, then 1, so it holds.
  std::vector<unsigned long long> stack;
  for (const Step &s : program_) {
    if (s.op == Step::Attr) {
      stack.push_back(s.value == VI_ATTR_INTF_TYPE ? facts.intfType : facts.intfNum);
      continue;
    }
    if (s.op == Step::Number) {
      stack.push_back(s.value);
      continue;
    }
    if (s.op == Step::Not) {
      stack.back() = !stack.back();
      continue;
    }
    // A binary step pops the right operand b and puts its 0 or 1 result in place of the left
    // operand a.
    const unsigned long long b = stack.back();
    stack.pop_back();
    unsigned long long &a = stack.back();
    switch (s.op) {
      case Step::Eq: a = a == b; break;
      case Step::Ne: a = a != b; break;
      case Step::Lt: a = a < b; break;
      case Step::Gt: a = a > b; break;
      case Step::Le: a = a <= b; break;
      case Step::Ge: a = a >= b; break;
      case Step::And: a = a && b; break;
      case Step::Or: a = a || b; break;
      default: break;
    }
  }
  return !stack.empty() && stack.back() != 0;
}

ViStatus Pattern::compile(std::string_view expr, Pattern *out) {
  Pattern p;
  PatternParser parser(expr, &p);
  // Parsing works on a local Pattern, so *out is left unchanged on failure. An empty expression is
  // invalid.
  if (expr.empty() || !parser.parse()) return VI_ERROR_INV_EXPR;
  *out = std::move(p);
  return VI_SUCCESS;
}

bool Pattern::matches(std::string_view name, const Facts &facts) const {
  if (states_.empty()) return false;
  if (!program_.empty() && !attributesHold(facts)) return false;
  constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  // Generations are 0 for the start set and k+1 after character k, each one distinct. The table
  // therefore needs no reset between characters, and a loop back through a star's Split stops when
  // it revisits a state.
  std::vector<std::size_t> seen(states_.size(), kNever);  // generation a state was added in
  std::vector<std::size_t> live, next, stack;

  // Adds s and every state its splits lead to, for generation gen.
  auto reach = [&](std::vector<std::size_t> &into, std::size_t s, std::size_t gen) {
    // Splits are followed but never kept; only states that consume a character, and Match, enter
    // the list. Their order does not change the boolean result.
    stack.assign(1, s);
    while (!stack.empty()) {
      const std::size_t i = stack.back();
      stack.pop_back();
      if (seen[i] == gen) continue;
      seen[i] = gen;
      const State &st = states_[i];
      if (st.kind == State::Split) {
        stack.push_back(st.alt);
        stack.push_back(st.next);
      } else {
        into.push_back(i);
      }
    }
  };

  reach(live, start_, 0);
  for (std::size_t k = 0; k < name.size() && !live.empty(); ++k) {
    const unsigned char c = static_cast<unsigned char>(name[k]);
    next.clear();
    for (std::size_t i : live) {
      const State &st = states_[i];
      bool takes = false;
      switch (st.kind) {
        case State::Char: takes = st.c == upper(c); break;
        case State::Any: takes = true; break;
        // negated inverts membership for every byte, including those outside the set's letters.
        case State::Set: takes = sets_[st.set].member[c] != sets_[st.set].negated; break;
        case State::Split:
        case State::Match: break;
      }
      // For "a+" and the name "aa": live starts as {Char a}. Each 'a' reaches through the Split to
      // Char a and Match again, so Match is live after the last character.
      if (takes) reach(next, st.next, k + 1);
    }
    live.swap(next);
  }
  // For an empty name the start set alone decides: "a*" matches it and "a" does not.
  if (!name.empty() && live.empty()) return false;
  for (std::size_t i : live)
    if (states_[i].kind == State::Match) return true;
  return false;
}

}  // namespace visa
