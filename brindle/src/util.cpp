/*
 * Joins error texts and turns SHA-256 and HMAC digests into hex. Strings in memory are hashed in
 * one call, while a file is fed block by block to an OpenSSL context, so its size does not decide
 * the memory used. The functions share no state and can be called in any order.
 */
#include "util.hpp"

#include <orbimind/crypto.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace brindle::detail {

// {"open failed", "", "denied", "open"} gives "open failed: denied": the empty text is skipped,
// and "open" is dropped because the search matches any substring, not just a whole cause.
std::string join_chain(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) {
    if (t.empty()) continue;
    if (out.empty()) out = t;
    else if (out.find(t) == std::string::npos) out += ": " + t;
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  auto digest = orbimind::crypto::sha256(data);
  return orbimind::crypto::hex(digest.data(), digest.size());
}

std::string hmac_sha256_hex(std::string_view key, std::string_view data) {
  auto digest = orbimind::crypto::hmac_sha256(key, data);
  return orbimind::crypto::hex(digest.data(), digest.size());
}

std::optional<std::string> sha256_file_hex(const std::filesystem::path& path, std::string* error) {
  auto fail = [&](int err) -> std::optional<std::string> {
    if (error) *error = os_error(err);
    return std::nullopt;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string block(64 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close(), which may overwrite errno and so change the reported reason.
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    // A short read is not the end of the file; a return of 0 is.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return orbimind::crypto::hex(out, len);
}

bool is_sha256_hex(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace brindle::detail
