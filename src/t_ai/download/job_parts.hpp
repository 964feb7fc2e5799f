// Inside the download job: what its steps share.
#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "t_ai/download/model_download.hpp"

namespace vyx::ai::download {

struct Item {
  std::string_view file_name;
  std::string_view label;
};
inline constexpr std::array<Item, 2> kItems{{{"text_model.onnx", "text_model"}, {"tokenizer.json", "tokenizer"}}};

struct JobState {
  const DownloadJob* job = nullptr;
  DownloadSettings settings;
  std::uint64_t id = 0;
  std::filesystem::path model_dir, staging, backup;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;
  std::array<std::string, 2> sha256;
  std::array<std::optional<std::uint64_t>, 2> pinned_size;

  Status cancelled() const { return check_download_cancelled(*job->downloads, id); }
  void send(double fraction, std::string_view file) const;
  http::RequestOptions request(std::optional<std::string> range = std::nullopt,
                               std::optional<std::string> agent = std::nullopt) const;
};

// A small GET whose body is kept (the metadata, the checksum file); a status of 400 to 599 or a
// failed request is the client's text.
Result<std::string> fetch_text(const std::string& url, const http::Limits& limits, const http::RequestOptions& options);

// The total size of both items from the release metadata, else from probes; 0 when unknown.
std::uint64_t total_size(const JobState& s);

// Item i into the staging folder, resumed where a partial file stops, verified.
Status fetch_item(JobState& s, std::size_t i);

// A header value of digits only, as an unsigned 64-bit number.
std::optional<std::uint64_t> parse_u64(std::string_view s);
// Printable ASCII only (a Content-Range with other bytes is not believed).
bool visible_ascii(std::string_view s);

// The HTTP status as an error text ("HTTP status 500 Internal Server Error").
std::string status_text(long status);

}  // namespace vyx::ai::download
