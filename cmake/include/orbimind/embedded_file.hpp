#pragma once
// One file compiled into the executable: its route, bytes and media type.
#include <cstddef>
#include <span>
#include <string_view>

namespace orbimind {

struct EmbeddedFile {
  std::string_view route;
  std::string_view bytes;
  std::string_view media_type;
};

using EmbeddedFiles = std::span<const EmbeddedFile>;

}  // namespace orbimind
