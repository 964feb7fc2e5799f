// A downloaded model file against its expected size and SHA-256. The file is read in 64 KiB
// blocks, so a model of hundreds of megabytes is never held in memory. Runs on the caller's
// thread: the job already is on the blocking pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"
#include "t_ai/download/model_download.hpp"

namespace vyx::ai {
namespace {

// Lets the unique_ptr in sha256_file free the context on every return path, the failing ones
// included.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

constexpr std::size_t kHashBlock = 64 * 1024;

}  // namespace

Result<std::string> sha256_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread during
  // the hashing.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failf("Failed to open {} for verification: {}", path.string(), platform::last_sys_error().message);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return failf("Failed to read {} for verification: {}", path.string(), "SHA-256 is not available");
  auto block = std::make_unique<unsigned char[]>(kHashBlock);
  for (;;) {
    // A read may return fewer bytes than asked; only the n bytes received are hashed, so the block
    // boundaries do not affect the digest.
    ssize_t n = ::read(fd.get(), block.get(), kHashBlock);
    if (n < 0) {
      // A signal came before any byte was read, so repeating the read loses nothing.
      if (errno == EINTR) continue;
      return failf("Failed to read {} for verification: {}", path.string(), platform::last_sys_error().message);
    }
    // Zero is the end of the file. An empty file gets here at once and yields the SHA-256 of no
    // bytes, not an error.
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  hex.reserve(length * 2);
  // Two digits per byte keep leading zeros: 10 becomes "0a". The 32 bytes of a SHA-256 thus give
  // 64 characters.
  for (unsigned i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

Status verify_downloaded_model_file(std::optional<std::uint64_t> expected_size, const std::filesystem::path& path,
                                    std::string_view expected_sha256) {
  try {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
      return failf("Failed to inspect downloaded model file: {}", platform::last_sys_error().message);
    const auto length = static_cast<std::uint64_t>(st.st_size);
    // The size comes from stat alone, so a file of the wrong length is refused before the costly
    // hashing. Without an expected size the digest decides by itself.
    if (expected_size && *expected_size != length)
      return failf("Downloaded {} has unexpected size (expected {}, got {})", path.string(), *expected_size, length);
    VYX_TRY(auto digest, sha256_file(path));
    // Compared as text, so expected_sha256 must be in lower case; the same digest in capitals
    // would be refused.
    if (digest != expected_sha256) return failf("Downloaded {} failed integrity verification", path.string());
    return ok();
  } catch (const std::exception& e) {
    return failf("Failed to verify downloaded model file: {}", e.what());
  }
}

}  // namespace vyx::ai
