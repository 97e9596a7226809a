#include "service/json_stream.hpp"

#include <orbimind/text.hpp>

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <array>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// How the body is read. Boost.JSON's incremental parser sees every byte of
// the body and decides what is valid, except the text inside the string
// values of top-level members: that text goes through a fast lane here,
// which checks it, unescapes it straight into the member's sink and gives
// the parser an empty string "" in its place. The lane takes only text that
// is certainly valid; at the first thing it does not take it hands the rest
// of the string, from that point, back to the parser, which then reports the
// same error (or reads the same text) that it would have for the whole body.
// Boost.JSON itself reads escaped strings a byte at a time (about 200 MB/s),
// which is what the lane is for.

namespace orbimind::json {

namespace {

// ---- the parser's handler: the members as a parse would keep them ------------

class Collector {
 public:
  static constexpr std::size_t max_object_size = bj::object::max_size();
  static constexpr std::size_t max_array_size = bj::array::max_size();
  static constexpr std::size_t max_key_size = bj::string::max_size();
  static constexpr std::size_t max_string_size = bj::string::max_size();

  explicit Collector(std::vector<LargeMember> large) : large_(std::move(large)) {}

  // The parser has read a top-level key and nothing of its value yet.
  bool awaiting_member_value() const { return depth_ == 1 && awaiting_; }
  // Starts that value as a string; its text goes to the returned sink.
  TextSink* begin_string() {
    awaiting_ = false;
    in_large_ = false;
    for (auto& m : large_) {
      if (m.key == key_) {
        in_large_ = true;
        value_ = m.sink;
        value_->restart();
        return value_;
      }
    }
    text_.clear();
    value_ = &small_;
    return value_;
  }
  bj::value take() { return std::move(top_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }
  bool on_object_begin(bj::error_code&) { return open(bj::object()); }
  bool on_object_end(std::size_t, bj::error_code&) { return close(); }
  bool on_array_begin(bj::error_code&) { return open(bj::array()); }
  bool on_array_end(std::size_t, bj::error_code&) { return close(); }
  bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) { return key_part(s, false); }
  bool on_key(bj::string_view s, std::size_t, bj::error_code&) { return key_part(s, true); }
  bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) { return string_part(s, false); }
  bool on_string(bj::string_view s, std::size_t, bj::error_code&) { return string_part(s, true); }
  bool on_number_part(bj::string_view, bj::error_code&) { return true; }
  bool on_int64(std::int64_t v, bj::string_view, bj::error_code&) { return scalar(v); }
  bool on_uint64(std::uint64_t v, bj::string_view, bj::error_code&) { return scalar(v); }
  bool on_double(double v, bj::string_view, bj::error_code&) { return scalar(v); }
  bool on_bool(bool v, bj::error_code&) { return scalar(v); }
  bool on_null(bj::error_code&) { return scalar(nullptr); }
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // The small members' strings collect here.
  class SmallText : public TextSink {
   public:
    explicit SmallText(std::string& text) : text_(text) {}
    void restart() override { text_.clear(); }
    char* room(std::size_t n) override {
      at_ = text_.size();
      text_.resize(at_ + n);
      return text_.data() + at_;
    }
    void commit(std::size_t used) override { text_.resize(at_ + used); }

   private:
    std::string& text_;
    std::size_t at_ = 0;
  };

  // A value at the top (the body itself) or of a top-level member.
  void set(bj::value v) {
    if (depth_ == 0) top_ = std::move(v);
    else if (depth_ == 1 && top_.is_object()) top_.get_object().insert_or_assign(key_, std::move(v));
    awaiting_ = false;
  }
  bool open(bj::value empty) {
    if (depth_ <= 1) set(std::move(empty));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  bool scalar(bj::value v) {
    if (depth_ <= 1) set(std::move(v));
    return true;
  }
  bool key_part(bj::string_view s, bool last) {
    if (depth_ != 1) return true;
    if (!key_open_) key_.clear();
    key_.append(s.data(), s.size());
    key_open_ = !last;
    awaiting_ = last;
    return true;
  }
  bool string_part(bj::string_view s, bool last) {
    if (depth_ == 0) {
      // The body is one string: only its kind matters.
      if (last) set(bj::string());
      return true;
    }
    if (depth_ != 1 || !top_.is_object()) return true;
    if (!value_) begin_string();
    if (!s.empty()) {
      std::memcpy(value_->room(s.size()), s.data(), s.size());
      value_->commit(s.size());
    }
    if (last) {
      value_ = nullptr;
      set(in_large_ ? bj::string() : bj::string(text_));
    }
    return true;
  }

  std::vector<LargeMember> large_;
  bj::value top_;
  std::string key_, text_;
  SmallText small_{text_};
  TextSink* value_ = nullptr;  // the member string being read
  std::size_t depth_ = 0;
  bool key_open_ = false, awaiting_ = false, in_large_ = false;
};

// ---- where the string values of top-level members begin -------------------

// Follows the body's strings and nesting a step ahead of the parser, to
// find each '"' that opens the value of a top-level member. The parser has
// the last word: a place found here is taken only when the parser agrees
// that a member's value is due.
struct Scanner {
  long depth = 0;
  bool in_string = false, escaped = false, after_colon = false;

  // Offset of the next such '"' in `p`, or `n`.
  std::size_t next_value_string(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
        continue;
      }
      switch (c) {
        case '"':
          if (depth == 1 && after_colon) return i;
          in_string = true;
          break;
        case '{':
        case '[':
          ++depth;
          after_colon = false;
          break;
        case '}':
        case ']':
          --depth;
          after_colon = false;
          break;
        case ':': after_colon = depth == 1; break;
        case ' ':
        case '\t':
        case '\n':
        case '\r': break;
        default: after_colon = false;
      }
    }
    return n;
  }
  void skip_string() {
    in_string = true;
    escaped = false;
    after_colon = false;
  }
  void string_done() { after_colon = false; }
};

// ---- the lane: string text that is certainly valid ---------------------------

enum class LaneEnd {
  more,      // all used, or the rest is the start of an escape or character cut off
  closed,    // the closing '"' was reached and used
  handover,  // stopped at something for the parser to judge
};
struct LaneStep {
  std::size_t used;
  std::size_t written;
  LaneEnd end;
  std::size_t tail = 0;  // ended with all used: length of the run copied last
};

// Longest "\uXXXX\uXXXX" escape; an escape is judged only when this much of
// it is at hand (or the body ends), so that the parser, if it gets it, sees
// it whole as it would in the whole body.
constexpr std::size_t kLongestEscape = 12;

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at `p`, or -1.
long hex4(const unsigned char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_value(p[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

// One escape: its length in the text and how many bytes it wrote, or where
// reading it must stop.
struct Escape {
  LaneEnd end;  // closed: read
  std::size_t length = 0, written = 0;
};

// The escape at `p` (a '\\'), with `left` bytes at hand.
Escape read_escape(const unsigned char* p, std::size_t left, bool final, char* out) {
  const LaneEnd cut = final ? LaneEnd::handover : LaneEnd::more;
  if (left < 2) return {cut};
  char plain;
  switch (p[1]) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': plain = 0; break;
    default: return {LaneEnd::handover};
  }
  if (plain) {
    out[0] = plain;
    return {LaneEnd::closed, 2, 1};
  }
  if (left < kLongestEscape && !final) return {LaneEnd::more};
  if (left < 6) return {LaneEnd::handover};
  const long u1 = hex4(p + 2);
  if (u1 < 0) return {LaneEnd::handover};
  if (u1 < 0xD800 || u1 > 0xDFFF) return {LaneEnd::closed, 6, text::put_utf8(static_cast<char32_t>(u1), out)};
  // A surrogate pair, high then low; anything else is the parser's to judge.
  if (u1 > 0xDBFF || left < kLongestEscape || p[6] != '\\' || p[7] != 'u') return {LaneEnd::handover};
  const long u2 = hex4(p + 8);
  if (u2 < 0xDC00 || u2 > 0xDFFF) return {LaneEnd::handover};
  const char32_t cp = 0x10000 + (static_cast<char32_t>(u1 - 0xD800) << 10) + static_cast<char32_t>(u2 - 0xDC00);
  return {LaneEnd::closed, kLongestEscape, text::put_utf8(cp, out)};
}

// Copies the run of bytes that need no second look (neither '"' nor '\\'
// nor a control character) from `in` to `out`, which may be written up to
// `n` bytes; `high` tells whether any of them is outside ASCII.
template <bool kSeeHigh>
std::size_t copy_plain(const unsigned char* in, std::size_t n, char* out, bool& high) {
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  int high_bits = 0;
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    const int stops = _mm_movemask_epi8(stop);
    if (stops) {
      const int k = __builtin_ctz(static_cast<unsigned>(stops));
      if (kSeeHigh) high = high || (high_bits | (_mm_movemask_epi8(v) & ((1 << k) - 1)));
      return i + static_cast<std::size_t>(k);
    }
    if (kSeeHigh) high_bits |= _mm_movemask_epi8(v);
    i += 16;
  }
  if (kSeeHigh) high = high || high_bits;
#endif
  for (; i < n; ++i) {
    const unsigned char c = in[i];
    if (c == '"' || c == '\\' || c < 0x20) break;
    if (kSeeHigh) high = high || c >= 0x80;
    out[i] = static_cast<char>(c);
  }
  return i;
}

// What each simple escape "\x" stands for, by x; 0 where there is none.
constexpr std::array<char, 256> kSimpleEscapes = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// How far take_blocks got: bytes of the text used, bytes written.
struct Taken {
  std::size_t used = 0, written = 0;
};

// Takes whole 16-byte blocks of string text while every stop in them is a
// short escape ("\"", "\n", ...): a block is stored whole, and after each
// escape the rest of it is stored again where it now belongs. A text with
// a quote every few bytes then costs one mispredicted branch per block, not
// one per escape. Stops at the first stop of any other kind (end of the
// string, "\u", a control) and when fewer than 48 bytes are left, so that
// no read or write reaches past `n`. Checks no UTF-8.
Taken take_blocks(const unsigned char* in, std::size_t n, char* out) {
  Taken t;
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  while (t.used + 48 <= n) {
    const unsigned char* block = in + t.used;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t.written), v);
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(stop));
    unsigned done = 0;  // bytes of the block used
    while (stops) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
      const char plain = block[at] == '\\' ? kSimpleEscapes[block[at + 1]] : 0;
      if (!plain) {
        t.written += at - done;
        t.used += at;
        return t;
      }
      t.written += at - done;
      out[t.written++] = plain;
      done = at + 2;
      stops &= ~((2u << (at + 1)) - 1);  // the escaped byte is no stop of its own
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t.written),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + done)));
    }
    // An escape may end one byte into the next block.
    t.written += done < 16 ? 16 - done : 0;
    t.used += std::max(done, 16u);
  }
#endif
  return t;
}

// Reads string text from `in` into `out` (room for `n` bytes). `final`: no
// more bytes will follow these. With kCheckRuns each run of plain bytes is
// checked to be UTF-8 where it stands; without, nothing is (see lane_step).
template <bool kCheckRuns>
LaneStep unescape(const char* text, std::size_t n, char* out, bool final) {
  const auto* in = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0, w = 0;
  for (;;) {
    if constexpr (!kCheckRuns) {
      const Taken taken = take_blocks(in + i, n - i, out + w);
      i += taken.used;
      w += taken.written;
    }
    bool high = false;
    const std::size_t run = copy_plain<kCheckRuns>(in + i, n - i, out + w, high);
    if (kCheckRuns && high) {
      const std::size_t ok = text::valid_utf8_prefix(std::string_view(text + i, run));
      if (ok < run) {
        // A character cut off by the end of these bytes may yet be whole.
        const bool cut = i + run == n && n - (i + ok) < 4 && !final;
        return {i + ok, w + ok, cut ? LaneEnd::more : LaneEnd::handover};
      }
    }
    i += run;
    w += run;
    if (i == n) return {i, w, final ? LaneEnd::handover : LaneEnd::more, run};
    // Most escapes are the short ones; they are taken here in stride.
    if (in[i] == '\\' && i + 1 < n && kSimpleEscapes[in[i + 1]]) {
      out[w++] = kSimpleEscapes[in[i + 1]];
      i += 2;
      continue;
    }
    if (in[i] == '"') return {i + 1, w, LaneEnd::closed};
    if (in[i] != '\\') return {i, w, LaneEnd::handover};  // a control character
    const Escape e = read_escape(in + i, n - i, final, out + w);
    if (e.end != LaneEnd::closed) return {i, w, e.end};
    i += e.length;
    w += e.written;
  }
}

// The text is valid UTF-8 exactly when what it was unescaped into is: runs
// are copied as they are, and an escape writes a whole character, which
// neither completes a cut-off character before it nor lends a start to
// stray continuation bytes after it. So the output is checked once, and only
// when that fails is the text read again run by run to find where.
LaneStep lane_step(const char* text, std::size_t n, char* out, bool final) {
  const LaneStep step = unescape<false>(text, n, out, final);
  const std::size_t ok = text::valid_utf8_prefix(std::string_view(out, step.written));
  if (ok == step.written) return step;
  // Only a character cut off by the end of these bytes, in their last run.
  const std::size_t cut = step.written - ok;
  if (step.end == LaneEnd::more && step.used == n && cut <= step.tail && cut < 4) return {n - cut, ok, LaneEnd::more};
  return unescape<true>(text, n, out, final);
}

bj::parse_options options(std::size_t max_depth) {
  bj::parse_options o;
  o.max_depth = max_depth;
  return o;
}

}  // namespace

// ---- the reader: parser, scanner and lane over the arriving bytes ------------

struct MemberStream::Reader {
  Reader(std::vector<LargeMember> large, std::size_t max_depth) : parser(options(max_depth), std::move(large)) {}

  bj::basic_parser<Collector> parser;
  Scanner scanner;
  boost::system::error_code error;
  TextSink* lane = nullptr;  // the member string the lane is reading
  // The cut-off start of an escape or character, kept for the next bytes.
  char carry[2 * kLongestEscape] = {};
  std::size_t carried = 0;

  void put(const char* p, std::size_t n) {
    while (n > 0 && !error) {
      if (lane) {
        const std::size_t used = lane_put(p, n, false);
        p += used;
        n -= used;
        continue;
      }
      const std::size_t at = scanner.next_value_string(p, n);
      if (!feed(p, at)) return;
      p += at;
      n -= at;
      if (n == 0) return;
      if (parser.handler().awaiting_member_value()) {
        lane = parser.handler().begin_string();
      } else {
        scanner.skip_string();
        if (!feed(p, 1)) return;
      }
      ++p;
      --n;
    }
  }

  std::variant<bj::value, boost::system::error_code> finish() {
    if (!error && lane) lane_put(nullptr, 0, true);
    if (!error) parser.write_some(false, nullptr, 0, error);
    if (error) return error;
    return parser.handler().take();
  }

  // To the parser; what it leaves of the bytes is extra data after the body.
  bool feed(const char* p, std::size_t n) {
    if (n == 0 || error) return !error;
    const std::size_t used = parser.write_some(true, p, n, error);
    if (!error && used < n) error = bj::error::extra_data;
    return !error;
  }

  // Runs the lane over `in`, after any carried bytes; returns how many of
  // `in` it used.
  std::size_t lane_put(const char* in, std::size_t n, bool final) {
    if (carried == 0) {
      const LaneStep step = lane_step(in, n, lane->room(n), final);
      lane->commit(step.written);
      end_step(step.end);
      if (step.end == LaneEnd::more) keep(in + step.used, n - step.used);
      return step.end == LaneEnd::more ? n : step.used;
    }
    // The carried bytes first, with enough of `in` to finish what they began.
    const std::size_t held = carried, take = std::min(n, sizeof carry - held), len = held + take;
    char joined[sizeof carry];
    std::memcpy(joined, carry, held);
    if (take) std::memcpy(joined + held, in, take);
    carried = 0;
    const LaneStep step = lane_step(joined, len, lane->room(len), final && take == n);
    lane->commit(step.written);
    end_step(step.end);
    if (step.end == LaneEnd::more) {
      keep(joined + step.used, len - step.used);
      return take;
    }
    if (step.used >= held) return step.used - held;
    // The lane stopped inside the carried bytes; the rest of them go the
    // ordinary way before `in` does.
    put(joined + step.used, held - step.used);
    return 0;
  }

  void keep(const char* p, std::size_t n) {
    std::memcpy(carry, p, n);
    carried = n;
  }

  void end_step(LaneEnd end) {
    if (end == LaneEnd::closed) {
      lane = nullptr;
      scanner.string_done();
      feed("\"\"", 2);
    } else if (end == LaneEnd::handover) {
      hand_over();
    }
  }

  // The parser takes the rest of this string, from the lane's stopping point,
  // as a string of its own; its parts go on to the same sink.
  void hand_over() {
    lane = nullptr;
    scanner.skip_string();
    feed("\"", 1);
  }
};

MemberStream::MemberStream(std::vector<LargeMember> large, std::size_t max_depth)
    : reader_(std::make_unique<Reader>(std::move(large), max_depth)) {}

MemberStream::~MemberStream() = default;

void MemberStream::put(std::string_view bytes) { reader_->put(bytes.data(), bytes.size()); }

std::variant<bj::value, boost::system::error_code> MemberStream::finish() { return reader_->finish(); }

}  // namespace orbimind::json
