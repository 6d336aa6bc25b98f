// pattern.cpp - search expressions compiled into an automaton (one state per
// character or operator) and run over a name with a set of live states.
#include "pattern.h"

#include <utility>

namespace visa {
namespace {

unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

}  // namespace

// Recursive descent over the expression, building the automaton in
// pieces: each piece has a first state and the exits still to be joined to
// whatever follows it.
class PatternParser {
 public:
  PatternParser(std::string_view expr, Pattern *p) : in_(expr), p_(p) {}

  bool parse() {
    Piece whole;
    if (!alternatives(0, &whole) || pos_ != in_.size()) return false;
    const std::size_t match = add({Pattern::State::Match});
    join(whole, match);
    p_->start_ = whole.first;
    return true;
  }

 private:
  using State = Pattern::State;
  struct Exit {
    std::size_t state;
    bool alt;  // the exit is the Split's alt, not its next
  };
  struct Piece {
    std::size_t first = 0;
    std::vector<Exit> exits;
  };

  std::size_t add(State s) {
    p_->states_.push_back(s);
    return p_->states_.size() - 1;
  }
  void join(const Piece &from, std::size_t to) {
    for (const Exit &e : from.exits) {
      State &s = p_->states_[e.state];
      (e.alt ? s.alt : s.next) = to;
    }
  }
  bool more() const { return pos_ < in_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(in_[pos_]); }

  // a|b|...
  bool alternatives(int depth, Piece *out) {
    if (!sequence(depth, out)) return false;
    while (more() && peek() == '|') {
      ++pos_;
      Piece right;
      if (!sequence(depth, &right)) return false;
      State split{State::Split};
      split.next = out->first;
      split.alt = right.first;
      out->first = add(split);
      out->exits.insert(out->exits.end(), right.exits.begin(), right.exits.end());
    }
    return true;
  }

  // One or more repeated atoms, up to '|', ')' or the end.
  bool sequence(int depth, Piece *out) {
    bool any = false;
    while (more() && peek() != '|' && peek() != ')') {
      Piece next;
      if (!repeated(depth, &next)) return false;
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
      case '*':
      case '+':
      case '{':  // an attribute expression: not evaluated here
        return false;
      case '?':
        ++pos_;
        return single({State::Any}, out);
      case '[':
        ++pos_;
        return list(out);
      case '(': {
        if (depth + 1 > Pattern::kMaxNesting) return false;
        ++pos_;
        if (!alternatives(depth + 1, out)) return false;
        if (!more() || peek() != ')') return false;
        ++pos_;
        return true;
      }
      case '\\':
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
        ++pos_;
        if (!member(&hi) || hi < lo) return false;
      }
      for (unsigned v = lo; v <= hi; ++v) {
        set.member[upper(static_cast<unsigned char>(v))] = true;
        set.member[lower(static_cast<unsigned char>(v))] = true;
      }
      any = true;
    }
    ++pos_;  // ']'
    if (!any) return false;
    p_->sets_.push_back(set);
    State s{State::Set};
    s.set = p_->sets_.size() - 1;
    return single(s, out);
  }

  // One member character of a list, '\' taking the next one as it is.
  bool member(unsigned char *c) {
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

ViStatus Pattern::compile(std::string_view expr, Pattern *out) {
  Pattern p;
  PatternParser parser(expr, &p);
  if (expr.empty() || !parser.parse()) return VI_ERROR_INV_EXPR;
  *out = std::move(p);
  return VI_SUCCESS;
}

bool Pattern::matches(std::string_view name) const {
  if (states_.empty()) return false;
  constexpr std::size_t kNever = static_cast<std::size_t>(-1);
  std::vector<std::size_t> seen(states_.size(), kNever);  // generation a state was added in
  std::vector<std::size_t> live, next, stack;

  // Adds s and every state its splits lead to, for generation gen.
  auto reach = [&](std::vector<std::size_t> &into, std::size_t s, std::size_t gen) {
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
        case State::Set: takes = sets_[st.set].member[c] != sets_[st.set].negated; break;
        case State::Split:
        case State::Match: break;
      }
      if (takes) reach(next, st.next, k + 1);
    }
    live.swap(next);
  }
  if (!name.empty() && live.empty()) return false;
  for (std::size_t i : live)
    if (states_[i].kind == State::Match) return true;
  return false;
}

}  // namespace visa
