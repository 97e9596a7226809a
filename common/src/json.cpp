#include "orbimind/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace orbimind::json {

std::optional<bj::value> parse(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(bj::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  return v;
}

namespace {

// Each byte's form inside a JSON string literal, packed for writing without
// a branch: up to six bytes, first byte lowest, and their count in the top
// byte. '"', '\\' and the controls with a short escape take two bytes, the
// other controls "\u00XX", everything else (0x7F and non-ASCII too) itself.
constexpr std::array<std::uint64_t, 256> kEscapes = [] {
  constexpr const char* hex = "0123456789abcdef";
  std::array<std::uint64_t, 256> t{};
  auto pack = [](std::string_view form) {
    std::uint64_t v = static_cast<std::uint64_t>(form.size()) << 56;
    for (std::size_t i = 0; i < form.size(); ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(form[i])) << (8 * i);
    return v;
  };
  for (int c = 0; c < 256; ++c) {
    const char self[] = {static_cast<char>(c), '\0'};
    const char control[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15], '\0'};
    t[static_cast<std::size_t>(c)] = c < 0x20 ? pack(std::string_view(control, 6)) : pack(std::string_view(self, 1));
  }
  const std::pair<char, const char*> short_forms[] = {{'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"},
                                                      {'\t', "\\t"}, {'\b', "\\b"}, {'\f', "\\f"}};
  for (auto [c, form] : short_forms) t[static_cast<unsigned char>(c)] = pack(form);
  return t;
}();

// Room a writer may use past the end of what it writes.
constexpr std::size_t kEscapeSlack = 32;

std::size_t form_length(unsigned char c) { return static_cast<std::size_t>(kEscapes[c] >> 56); }

std::size_t escaped_length_scalar(const unsigned char* in, std::size_t n) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < n; ++i) length += form_length(in[i]);
  return length;
}

// Writes all eight bytes of each form and steps by its length: no branch
// per byte, which a text with a quote every few bytes would mispredict.
char* escape_scalar(const unsigned char* in, std::size_t n, char* d) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t form = kEscapes[in[i]];
    std::memcpy(d, &form, sizeof form);
    d += form >> 56;
  }
  return d;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define ORBIMIND_ESCAPE_AVX2 1

// The control characters of a 32-byte block, and all its bytes that need
// an escape.
__attribute__((target("avx2"))) inline __m256i controls_in(__m256i x) {
  return _mm256_cmpeq_epi8(_mm256_min_epu8(x, _mm256_set1_epi8(0x1F)), x);
}
__attribute__((target("avx2"))) inline __m256i needs_escape(__m256i x) {
  const __m256i quote = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('"'));
  const __m256i backslash = _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\'));
  return _mm256_or_si256(_mm256_or_si256(quote, backslash), controls_in(x));
}

__attribute__((target("avx2"))) std::size_t escaped_length_avx2(const unsigned char* in, std::size_t n) {
  std::size_t length = 0, i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    // Controls are rare and come in two lengths; the table settles them.
    if (_mm256_movemask_epi8(controls_in(x))) {
      length += escaped_length_scalar(in + i, 32);
    } else {
      const auto escapes = static_cast<unsigned>(_mm256_movemask_epi8(needs_escape(x)));
      length += 32 + static_cast<std::size_t>(__builtin_popcount(escapes));
    }
  }
  return length + escaped_length_scalar(in + i, n - i);
}

// Each block is stored whole; at each byte needing an escape its form is
// written and the rest of the block stored again after it. Reads reach 64
// bytes ahead of a block's start, so the last 63 bytes go the scalar way.
__attribute__((target("avx2"))) char* escape_avx2(const unsigned char* in, std::size_t n, char* d) {
  std::size_t i = 0;
  for (; i + 64 <= n; i += 32) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
    unsigned escapes = static_cast<unsigned>(_mm256_movemask_epi8(needs_escape(x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), x);
    unsigned done = 0;  // bytes of the block written
    while (escapes) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(escapes));
      escapes &= escapes - 1;
      d += at - done;
      const std::uint64_t form = kEscapes[in[i + at]];
      std::memcpy(d, &form, sizeof form);
      d += form >> 56;
      done = at + 1;
      const __m256i rest = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i + done));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), rest);
    }
    d += 32 - done;
  }
  return escape_scalar(in + i, n - i, d);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

std::size_t escaped_length(const unsigned char* in, std::size_t n) {
#ifdef ORBIMIND_ESCAPE_AVX2
  if (has_avx2()) return escaped_length_avx2(in, n);
#endif
  return escaped_length_scalar(in, n);
}

// Needs kEscapeSlack bytes of room after the escaped text.
char* escape(const unsigned char* in, std::size_t n, char* d) {
#ifdef ORBIMIND_ESCAPE_AVX2
  if (has_avx2()) return escape_avx2(in, n, d);
#endif
  return escape_scalar(in, n, d);
}

// Two passes, the first measuring, so that a long text (a whole document)
// is written into one buffer of the right size.
void write_string(std::string& out, bj::string_view s) {
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  const std::size_t length = escaped_length(in, n);
  const std::size_t at = out.size();
  if (length == n) {
    out.resize(at + n + 2);
    out[at] = '"';
    std::memcpy(out.data() + at + 1, s.data(), n);
    out.back() = '"';
    return;
  }
  out.resize(at + 1 + length + 1 + kEscapeSlack);
  char* d = out.data() + at;
  *d++ = '"';
  d = escape(in, n, d);
  *d = '"';
  out.resize(at + 1 + length + 1);
}

}  // namespace

void string_in_place(std::string& out, std::size_t at, std::size_t from) {
  const std::size_t n = out.size() - from;
  const std::size_t length = escaped_length(reinterpret_cast<const unsigned char*>(out.data() + from), n);
  // The writer must stay this far behind the reader: what escaping adds,
  // plus what it writes ahead of itself and the reader reads ahead.
  const std::size_t room = 1 + (length - n) + 2 * kEscapeSlack;
  if (from - at < room) {
    out.insert(from, room - (from - at), '\0');
    from = at + room;
  }
  const auto* in = reinterpret_cast<const unsigned char*>(out.data() + from);
  char* d = out.data() + at;
  *d++ = '"';
  if (length == n) {
    std::memmove(d, in, n);
    d += n;
  } else {
    d = escape(in, n, d);
  }
  *d++ = '"';
  out.resize(static_cast<std::size_t>(d - out.data()));
}

namespace {

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keep a float a float when it is read back.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

void write(std::string& out, const bj::value& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.kind()) {
    case bj::kind::null: out += "null"; break;
    case bj::kind::bool_: out += v.get_bool() ? "true" : "false"; break;
    case bj::kind::int64: out += std::to_string(v.get_int64()); break;
    case bj::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case bj::kind::double_: write_double(out, v.get_double()); break;
    case bj::kind::string: write_string(out, v.get_string()); break;
    case bj::kind::array: {
      const auto& a = v.get_array();
      if (a.empty()) {
        out += "[]";
        break;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& e : a) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write(out, e, indent, depth + 1);
      }
      newline(depth);
      out.push_back(']');
      break;
    }
    case bj::kind::object: {
      const auto& o = v.get_object();
      if (o.empty()) {
        out += "{}";
        break;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& kv : o) {
        if (!first) out.push_back(',');
        first = false;
        newline(depth + 1);
        write_string(out, kv.key());
        out += indent < 0 ? ":" : ": ";
        write(out, kv.value(), indent, depth + 1);
      }
      newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

void append_string(std::string& out, std::string_view s) { write_string(out, bj::string_view(s.data(), s.size())); }

std::string compact(const bj::value& v) {
  std::string out;
  write(out, v, -1, 0);
  return out;
}

std::string pretty(const bj::value& v) {
  std::string out;
  write(out, v, 2, 0);
  return out;
}

void sort_keys(bj::value& v) {
  if (v.is_array()) {
    for (auto& e : v.get_array()) sort_keys(e);
    return;
  }
  if (!v.is_object()) return;
  auto& o = v.get_object();
  std::vector<std::pair<std::string, bj::value>> items;
  items.reserve(o.size());
  for (auto& kv : o) {
    sort_keys(kv.value());
    items.emplace_back(std::string(kv.key()), std::move(kv.value()));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  bj::object sorted(o.storage());
  sorted.reserve(items.size());
  for (auto& [k, val] : items) sorted.emplace(k, std::move(val));
  o = std::move(sorted);
}

std::optional<std::int64_t> as_int64(const bj::value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(v.get_uint64());
  return std::nullopt;
}

namespace {

const bj::value* find(const bj::object& o, std::string_view key) {
  return o.if_contains(bj::string_view(key.data(), key.size()));
}

template <class Int>
bool read_int(const bj::object& o, std::string_view key, Int& out) {
  const bj::value* v = find(o, key);
  if (!v) return true;
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(v->get_uint64());
    return true;
  }
  if (!v->is_int64()) return false;
  std::int64_t n = v->get_int64();
  if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return false;
  if (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
    return false;
  out = static_cast<Int>(n);
  return true;
}

}  // namespace

bool read(const bj::object& o, std::string_view key, std::string& out) {
  const bj::value* v = find(o, key);
  if (!v) return true;
  if (!v->is_string()) return false;
  out = std::string(v->get_string());
  return true;
}

bool read(const bj::object& o, std::string_view key, bool& out) {
  const bj::value* v = find(o, key);
  if (!v) return true;
  if (!v->is_bool()) return false;
  out = v->get_bool();
  return true;
}

bool read(const bj::object& o, std::string_view key, std::uint32_t& out) { return read_int(o, key, out); }
bool read(const bj::object& o, std::string_view key, std::int32_t& out) { return read_int(o, key, out); }
bool read(const bj::object& o, std::string_view key, std::int64_t& out) { return read_int(o, key, out); }

bool read(const bj::object& o, std::string_view key, std::vector<std::string>& out) {
  const bj::value* v = find(o, key);
  if (!v) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> items;
  for (const auto& e : v->get_array()) {
    if (!e.is_string()) return false;
    items.emplace_back(e.get_string());
  }
  out = std::move(items);
  return true;
}

const char* kind_name(const bj::value& v) {
  switch (v.kind()) {
    case bj::kind::null: return "null";
    case bj::kind::bool_: return "a boolean";
    case bj::kind::string: return "a string";
    case bj::kind::array: return "a sequence";
    case bj::kind::object: return "a map";
    default: return "a number";
  }
}

}  // namespace orbimind::json
