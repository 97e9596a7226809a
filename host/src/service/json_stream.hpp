#pragma once
// A JSON body read piece by piece as it arrives, for bodies too large to be
// held twice (a saved document is one string member of tens of megabytes).
// The string values of the top-level object's members are unescaped straight
// to where they are wanted; everything else stays small. Whether the body is
// valid, and the error when it is not, is Boost.JSON's own verdict, as if the
// whole body had been parsed at once.
#include <boost/json.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orbimind::json {

namespace bj = boost::json;

// Where the unescaped text of one member's string value goes, in pieces.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // A new value of the member begins; what an earlier one left is dropped.
  virtual void restart() = 0;
  // Room for `n` more bytes, of which `commit` then keeps the first `used`.
  virtual char* room(std::size_t n) = 0;
  virtual void commit(std::size_t used) = 0;
};

// A top-level member whose string values go to `sink` rather than into the
// read value.
struct LargeMember {
  std::string key;
  TextSink* sink;
};

class MemberStream {
 public:
  MemberStream(std::vector<LargeMember> large, std::size_t max_depth);
  ~MemberStream();
  MemberStream(const MemberStream&) = delete;
  MemberStream& operator=(const MemberStream&) = delete;

  // The next bytes of the body. After an error the rest is only counted off.
  void put(std::string_view bytes);
  // Once the whole body was put: its value, or the parse error. An object
  // keeps the last value of each top-level key as a parse would, with the
  // large members' strings as "" (their text went to the sinks) and nested
  // arrays and objects left empty; a body that is not an object is a value
  // of its kind.
  std::variant<bj::value, boost::system::error_code> finish();

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace orbimind::json
