// read_embedded_metadata: one file mapped once, its records read from the mapping, the view
// kept per thread under the file's version (path, modification time, size), since the indexer
// and the XMP import read the same file back to back.
#include <fcntl.h>
#include <unistd.h>

#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/embedded/read_hooks.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "platform/guarded_map.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

std::function<void(const std::filesystem::path&)>& read_hook() {
  static std::function<void(const std::filesystem::path&)> hook;
  return hook;
}

constexpr std::uint64_t kReadWholeBelow = 256 * 1024;

struct LastView {
  std::string key;
  EmbeddedMetadataView view;
};

LastView& last_view() {
  thread_local LastView last;
  return last;
}

std::string version_key(const std::filesystem::path& path, const platform::FileStat& st) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(st.modified.time_since_epoch()).count();
  return fmt::format("{}:{}:{}", path.native(), ns, st.size);
}

Result<std::string> read_whole(int fd, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    auto n = platform::read_some(fd, out.data() + got, size - got);
    if (!n) return fail(n.error().message);
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

}  // namespace

void set_metadata_read_hook(std::function<void(const std::filesystem::path&)> hook) { read_hook() = std::move(hook); }

Result<EmbeddedMetadataView> read_embedded_metadata(const std::filesystem::path& path) {
  auto st = platform::stat_path(path, platform::Follow::links);
  if (!st) return fail(st.error().message);
  if (st->kind != platform::EntryKind::regular) return fail(std::string(kNotRegularFile));
  if (utils::is_cloud_only_path(path)) return EmbeddedMetadataView{};

  std::string key = version_key(path, *st);
  LastView& last = last_view();
  if (!last.key.empty() && last.key == key) return last.view;

  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error().message);
  auto before = platform::stat_fd(fd.get());
  if (!before) return fail(before.error().message);
  if (before->size == 0) return EmbeddedMetadataView{};

  // Records and packets are read from one mapping; a file cut short meanwhile fails the read
  // instead of yielding what zero pages say.
  // Small files are read whole: mapping and unmapping costs more than reading them.
  std::string whole;
  std::string_view content;
  platform::SysResult<platform::GuardedMapping> mapping = std::unexpected(platform::SysError{});
  if (before->size > kReadWholeBelow) mapping = platform::GuardedMapping::map(fd.get(), static_cast<std::size_t>(before->size));
  if (mapping) {
    content = mapping->bytes();
  } else {
    VYX_TRY(whole, read_whole(fd.get(), static_cast<std::size_t>(before->size)));
    content = whole;
  }
  if (read_hook()) read_hook()(path);
  Result<TagRecords> tags = read_metadata_tags(content, metadata_options_tls());
  EmbeddedMetadataView view;
  if (tags) view = file_metadata_view(content, *tags);
  if ((mapping && mapping->truncated()) || platform::file_changed_since(fd.get(), *before))
    return failf("File changed while its metadata was read: {}", utils::path_text(path));
  if (!tags) return fail(std::move(tags).error());

  last.key = std::move(key);
  last.view = view;
  return view;
}

}  // namespace vyx::metadata
