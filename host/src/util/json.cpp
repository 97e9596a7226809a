/*
 * Parses JSON, writes it back in compact or indented form, sorts object keys and reads typed
 * fields. Both written forms come from one recursive writer that appends to a single string and
 * differ just in the indent passed in. The read overloads share one contract: an absent key
 * returns true and leaves the output alone, a wrong type or range returns false and leaves it
 * alone too. Callers can therefore preset defaults and chain reads with &&.
 */
#include "util/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace orbimind::json {

std::optional<bj::value> parse(std::string_view text) {
  boost::system::error_code ec;
  // The overload with an error code reports bad input there instead of throwing; text left over
  // after the value is an error as well.
  bj::value v = bj::parse(bj::string_view(text.data(), text.size()), ec);
  if (ec) return std::nullopt;
  return v;
}

namespace {

// How many bytes each byte takes inside a JSON string literal: 1 for most,
// 2 for '"', '\\' and the controls with a short escape, 6 for "\u00XX".
constexpr std::array<unsigned char, 256> kEscapedLength = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = i < 0x20 ? 6 : 1;
  // Must follow the loop, which has just given the five controls among these a length of 6.
  for (unsigned char c : {'"', '\\', '\n', '\r', '\t', '\b', '\f'}) t[c] = 2;
  return t;
}();

// Two passes, the first measuring, so that a long text (a whole document)
// is written into one buffer of the right size.
void write_string(std::string& out, bj::string_view s) {
  static const char* hex = "0123456789abcdef";
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t length = 0;
  for (std::size_t i = 0; i < n; ++i) length += kEscapedLength[in[i]];
  const std::size_t at = out.size();
  // The extra 2 are the quotes. From here on bytes go through a raw pointer, so the writing below
  // must produce exactly the measured length.
  out.resize(at + length + 2);
  char* d = out.data() + at;
  *d++ = '"';
  // An escape makes the text longer, so equal lengths mean there is nothing to escape and the
  // bytes can be copied in one go.
  if (length == n) {
    std::memcpy(d, s.data(), n);
    d += n;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      unsigned char c = in[i];
      // Bytes from 0x80 up have length 1 as well, so UTF-8 passes through unescaped.
      if (kEscapedLength[c] == 1) {
        *d++ = static_cast<char>(c);
        continue;
      }
      *d++ = '\\';
      switch (c) {
        case '"': *d++ = '"'; break;
        case '\\': *d++ = '\\'; break;
        case '\n': *d++ = 'n'; break;
        case '\r': *d++ = 'r'; break;
        case '\t': *d++ = 't'; break;
        case '\b': *d++ = 'b'; break;
        case '\f': *d++ = 'f'; break;
        default:
          *d++ = 'u';
          *d++ = '0';
          *d++ = '0';
          *d++ = hex[c >> 4];
          *d++ = hex[c & 15];
      }
    }
  }
  *d = '"';
}

void write_double(std::string& out, double d) {
  // JSON has no spelling for infinity or NaN, so these come back as null, not as a number.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same double. 2.0
  // gives "2" and gets ".0" below; 1e+30 already has an 'e' and stays as it is.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // Keep a float a float when it is read back.
  if (text.find_first_of(".eE") == std::string_view::npos) out += ".0";
}

// A negative indent means compact: no line breaks and no blank after a colon. `depth` is the
// nesting level of `v` itself, so its elements go one level deeper and its closing bracket returns
// to `depth`.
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
      // Without this an empty array would be spread over two lines when indented.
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

// Appends the quotes too, so the result is a complete JSON string literal.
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

// Sorts at every level; arrays keep the order of their elements, while objects inside them are
// sorted. std::string compares chars as unsigned, which gives byte order: "Z" comes before "a".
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
    // The child is sorted before it is moved out, since afterwards nothing is left in `kv`.
    sort_keys(kv.value());
    items.emplace_back(std::string(kv.key()), std::move(kv.value()));
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Sharing the storage of `o` lets the final assignment take over the memory; with different
  // storage it would copy.
  bj::object sorted(o.storage());
  sorted.reserve(items.size());
  for (auto& [k, val] : items) sorted.emplace(k, std::move(val));
  o = std::move(sorted);
}

// An integer held as uint64 is accepted up to 2^63 - 1. A double is refused even when whole, such
// as 3.0.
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
  // An unsigned value cannot be below the minimum, so the upper bound is enough: 4294967296 is
  // refused for a 32-bit target.
  if (v->is_uint64()) {
    if (v->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(v->get_uint64());
    return true;
  }
  if (!v->is_int64()) return false;
  std::int64_t n = v->get_int64();
  if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) return false;
  // The test for n > 0 is needed because a negative n cast to unsigned would become huge and be
  // refused, even where Int is signed.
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

// The type of `out` sets the range: -1 is refused here but accepted by the two signed overloads.
bool read(const bj::object& o, std::string_view key, std::uint32_t& out) { return read_int(o, key, out); }
bool read(const bj::object& o, std::string_view key, std::int32_t& out) { return read_int(o, key, out); }
bool read(const bj::object& o, std::string_view key, std::int64_t& out) { return read_int(o, key, out); }

bool read(const bj::object& o, std::string_view key, std::vector<std::string>& out) {
  const bj::value* v = find(o, key);
  if (!v) return true;
  if (!v->is_array()) return false;
  std::vector<std::string> items;
  for (const auto& e : v->get_array()) {
    // One element of another type rejects the list; the strings gathered so far are dropped and
    // `out` keeps its old content.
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
    // Covers the three numeric kinds: int64, uint64 and double.
    default: return "a number";
  }
}

}  // namespace orbimind::json
