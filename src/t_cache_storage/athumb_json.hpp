// How an `AThumb` is sent to the interface: keys id, file_id, error_code, thumb_key, thumb_mtime,
// thumb_size, updated_at, thumb_data_base64. The four optional middle keys are left out when
// absent; id and thumb_data_base64 are null when absent. The Base64 text is made here, when the
// record is written, so scheme answers (which send the bytes) never pay for it.
#pragma once
#include "core/json.hpp"
#include "t_cache_storage/thumbnail_store.hpp"

template <>
struct vyx::json::Convert<vyx::cache::AThumb> {
  static Status read(const Node& n, vyx::cache::AThumb& out);
  static Ordered write(const vyx::cache::AThumb& v);
};
