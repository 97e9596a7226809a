#pragma once
// JSON text in the forms the records and replies use. Parsing is Boost.JSON;
// writing is ours because records are two-space indented with keys in a fixed
// order and numbers written the way the page writes them.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orbimind::json {

namespace bj = boost::json;

// Whole text must be one JSON value (blank characters around it allowed).
std::optional<bj::value> parse(std::string_view text);

std::string compact(const bj::value& v);
// Appends `s` as a JSON string literal, escaped as compact() escapes it;
// for large texts that should not be copied into a JSON value first.
void append_string(std::string& out, std::string_view s);
// Turns the text at the end of `out`, from `from` on, into a JSON string
// literal that starts at `at` (at <= from), written over the text itself:
// a text read straight into its answer is escaped without a second buffer.
// Room left between `at` and `from` for what escaping adds (and 65 bytes)
// saves moving the text first.
void string_in_place(std::string& out, std::size_t at, std::size_t from);
// Two-space indentation, no line break at the end.
std::string pretty(const bj::value& v);

// Orders the keys of every object, at every depth, by ascending byte order.
void sort_keys(bj::value& v);

// Strict typed reads of an optional key: an absent key leaves `out` as it
// is and succeeds; a present key of another type (or out of range) fails.
bool read(const bj::object& o, std::string_view key, std::string& out);
bool read(const bj::object& o, std::string_view key, bool& out);
bool read(const bj::object& o, std::string_view key, std::uint32_t& out);
bool read(const bj::object& o, std::string_view key, std::int32_t& out);
bool read(const bj::object& o, std::string_view key, std::int64_t& out);
bool read(const bj::object& o, std::string_view key, std::vector<std::string>& out);

// How a value's type is named in a rejected request body ("a string", "a map").
const char* kind_name(const bj::value& v);

// Integer value of a JSON number that holds one exactly, in range.
std::optional<std::int64_t> as_int64(const bj::value& v);

}  // namespace orbimind::json
