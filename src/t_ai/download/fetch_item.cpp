// One file of the model into the staging folder. A complete file that still verifies is kept
// without a request; a partial one is resumed with a byte range, and a server that ignores the
// range starts the file again. The body streams to disk in chunks of up to 1 MiB or 100 ms of
// arrival, each with its cancellation check and its progress event, so that a large model sends
// hundreds of events however small the server's writes are.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "platform/fd.hpp"
#include "platform/sys_error.hpp"
#include "t_ai/download/job_parts.hpp"

namespace vyx::ai::download {
namespace {

constexpr std::size_t kChunkBytes = 1024 * 1024;
constexpr auto kChunkTime = std::chrono::milliseconds(100);

// The system's text of a failed removal, or none.
std::optional<std::string> remove_file(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return platform::last_sys_error().message;
  return std::nullopt;
}

// What the transfer's callbacks decide, read after it returns.
struct Transfer {
  Transfer(JobState& state, std::size_t item, std::filesystem::path p, std::uint64_t from)
      : s(state), i(item), path(std::move(p)), offset(from) {}

  JobState& s;
  std::size_t i;
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::optional<Error> failed;  // the job's text when a callback stopped the transfer
  platform::UniqueFd file;
  std::optional<std::uint64_t> remote_size;
  std::uint64_t item_downloaded = 0;
  std::string pending;  // the chunk being gathered
  std::chrono::steady_clock::time_point pending_since;

  double fraction() const {
    if (s.total > 0) return std::min(static_cast<double>(s.downloaded) / static_cast<double>(s.total), 1.0);
    double item = 0;
    if (remote_size && *remote_size > 0)
      item = std::min(static_cast<double>(item_downloaded) / static_cast<double>(*remote_size), 1.0);
    return (static_cast<double>(i) + item) / 2.0;
  }

  Status on_head(const http::ResponseHead& head) {
    const long status = head.status;
    if (status == 416) {
      if (auto removal = remove_file(path)) return stop(Error(*removal));
      return stop(Error(fmt::format("Resume data for {} is stale; retry to download again", path.string())));
    }
    if (status >= 400 && status <= 599)
      return stop(Error(fmt::format("Failed to download {}: {}", path.string(), status_text(status))));
    bool resume = false;
    if (status == 206) {
      std::string range = head.header("Content-Range").value_or("");
      if (!visible_ascii(range)) range.clear();
      if (!range.starts_with(fmt::format("bytes {}-", offset))) {
        if (auto removal = remove_file(path)) return stop(Error(*removal));
        return stop(Error(fmt::format("Invalid resume response for {}", path.string())));
      }
      auto slash = range.find('/');
      remote_size = slash == std::string::npos ? std::nullopt : parse_u64(std::string_view(range).substr(slash + 1));
      resume = offset > 0;
    } else {
      auto length = head.header("Content-Length");
      remote_size = length ? parse_u64(*length) : std::nullopt;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (resume ? O_APPEND : O_TRUNC);
    file = platform::UniqueFd(::open(path.c_str(), flags, 0644));
    if (!file) return stop(Error(platform::last_sys_error().message));
    item_downloaded = resume ? offset : 0;
    s.downloaded += item_downloaded;
    pending_since = std::chrono::steady_clock::now();
    return ok();
  }

  Status on_body(std::string_view bytes) {
    if (bytes.empty()) return ok();
    if (pending.empty()) {
      pending_since = std::chrono::steady_clock::now();
      pending.reserve(kChunkBytes + bytes.size());
    }
    pending.append(bytes);
    if (pending.size() >= kChunkBytes || std::chrono::steady_clock::now() - pending_since >= kChunkTime)
      return take_chunk();
    return ok();
  }

  // One chunk: check, write, count, tell.
  Status take_chunk() {
    if (pending.empty()) return ok();
    if (auto live = s.cancelled(); !live) return stop(std::move(live).error());
    if (auto written = platform::write_all(file.get(), pending); !written)
      return stop(Error(written.error().message));
    s.downloaded += pending.size();
    item_downloaded += pending.size();
    pending.clear();
    s.send(fraction(), kItems[i].label);
    return ok();
  }

  std::unexpected<Error> stop(Error e) {
    failed = e;
    return std::unexpected(std::move(e));
  }
};

}  // namespace

Status fetch_item(JobState& s, std::size_t i) {
  const Item& item = kItems[i];
  VYX_TRY_STATUS(s.cancelled());
  const std::filesystem::path path = s.staging / item.file_name;
  std::uint64_t offset = 0;
  std::error_code ec;
  if (auto length = std::filesystem::file_size(path, ec); !ec && length > 0) {
    if (verify_downloaded_model_file(std::nullopt, path, s.sha256[i])) {
      s.downloaded += length;
      return ok();
    }
    offset = length;
  }

  Transfer t(s, i, path, offset);
  std::optional<std::string> range;
  if (offset > 0) range = fmt::format("bytes={}-", offset);
  http::GetHandler h;
  h.on_head = [&](const http::ResponseHead& head) { return t.on_head(head); };
  h.on_body = [&](std::string_view bytes) { return t.on_body(bytes); };
  auto got = http::get(s.settings.download_base + std::string(item.file_name), s.settings.limits.files, h,
                       s.request(range));
  if (!got) {
    const http::GetError& e = got.error();
    switch (e.kind) {
      case http::GetFailure::refused:
      case http::GetFailure::sink:
        return std::unexpected(t.failed ? *t.failed : Error(e.message));
      case http::GetFailure::head_timed_out: return fail("Timed out waiting for model download response");
      case http::GetFailure::request:
      case http::GetFailure::insecure: return failf("Failed to download {}: {}", path.string(), e.message);
      case http::GetFailure::cut_short:
      case http::GetFailure::timed_out:
      case http::GetFailure::too_large:
      case http::GetFailure::body: {
        if (!t.file) return failf("Failed to download {}: {}", path.string(), e.message);
        // What arrived stays on disk for the next attempt to resume.
        VYX_TRY_STATUS(t.take_chunk());
        if (auto closed = t.file.close(); !closed) return fail(closed.error().message);
        if (e.kind == http::GetFailure::cut_short) return failf("Download incomplete for {}; retry to resume", item.file_name);
        return failf("Failed to read {}: {}", item.file_name, e.message);
      }
    }
  }
  if (!t.file) {
    // An empty body: libcurl handed the head only at the end.
    return failf("Failed to download {}: {}", path.string(), "the response has no body");
  }
  VYX_TRY_STATUS(t.take_chunk());
  if (auto closed = t.file.close(); !closed) return fail(closed.error().message);
  if (t.remote_size && t.item_downloaded < *t.remote_size) return failf("Download incomplete for {}; retry to resume", item.file_name);

  std::optional<std::uint64_t> expected = t.remote_size;
  if (s.pinned_size[i]) expected = s.pinned_size[i];
  if (auto verified = verify_downloaded_model_file(expected, path, s.sha256[i]); !verified) {
    (void)remove_file(path);
    return verified;
  }
  s.send(s.total > 0 ? std::min(static_cast<double>(s.downloaded) / static_cast<double>(s.total), 1.0)
                     : (static_cast<double>(i) + 1) / 2.0,
         item.label);
  return ok();
}

}  // namespace vyx::ai::download
