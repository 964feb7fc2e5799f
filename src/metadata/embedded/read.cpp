// read_embedded_metadata: one file mapped once, its records read from the mapping, the view
// kept per thread under the file's version (path, modification time, size), since the indexer
// and the XMP import read the same file back to back.
#include <fcntl.h>
#include <unistd.h>

#include "metadata/embedded/embedded_metadata.hpp"
#include "metadata/embedded/file_content.hpp"
#include "metadata/embedded/tag_reader.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "t_utils/local_files.hpp"
#include "t_utils/text.hpp"

namespace vyx::metadata {
namespace {

struct LastView {
  std::string key;
  EmbeddedMetadataView view;
};

LastView& last_view() {
  thread_local LastView last;
  return last;
}

}  // namespace

Result<EmbeddedMetadataView> read_embedded_metadata(const std::filesystem::path& path) {
  auto st = platform::stat_path(path, platform::Follow::links);
  if (!st) return fail(st.error());
  if (st->kind != platform::EntryKind::regular) return fail(std::string(kNotRegularFile));
  if (utils::is_cloud_only_path(path)) return EmbeddedMetadataView{};

  std::string key = file_version_key(path, *st);
  LastView& last = last_view();
  if (!last.key.empty() && last.key == key) return last.view;

  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(platform::last_sys_error());
  auto before = platform::stat_fd(fd.get());
  if (!before) return fail(before.error());
  if (before->size == 0) return EmbeddedMetadataView{};

  // Records and packets are read from one mapping; a file cut short meanwhile fails the read
  // instead of yielding what zero pages say.
  VYX_TRY(FileContent file, FileContent::load(fd.get(), *before, path));
  const std::string_view content = file.bytes();
  Result<TagRecords> tags = read_metadata_tags(content, metadata_options_tls());
  EmbeddedMetadataView view;
  if (tags) view = file_metadata_view(content, *tags);
  if (file.truncated() || platform::file_changed_since(fd.get(), *before))
    return failf("File changed while its metadata was read: {}", utils::path_text(path));
  if (!tags) return fail(std::move(tags).error());

  last.key = std::move(key);
  last.view = view;
  return view;
}

}  // namespace vyx::metadata
