/*
 * Builds the JSON object for one thumbnail record field by field; the reading direction only
 * answers with an error.
 */
#include "t_cache_storage/athumb_json.hpp"

#include "core/base64.hpp"
#include "t_cache_storage/image_sniff.hpp"

namespace vyx::json {

Status Convert<cache::AThumb>::read(const Node&, cache::AThumb&) {
  // Thumbnails only travel to the interface; no command takes one.
  return fail("AThumb is not read from JSON");
}

Ordered Convert<cache::AThumb>::write(const cache::AThumb& v) {
  Ordered out = Ordered::object();
  out["id"] = v.id ? Ordered(*v.id) : Ordered(nullptr);
  out["file_id"] = v.file_id;
  out["error_code"] = v.error_code;
  if (v.thumb_key) out["thumb_key"] = *v.thumb_key;
  if (v.thumb_mtime) out["thumb_mtime"] = *v.thumb_mtime;
  if (v.thumb_size) out["thumb_size"] = *v.thumb_size;
  if (v.updated_at) out["updated_at"] = *v.updated_at;
  // Bytes that fail the attachable check are sent as null, exactly like a record without bytes, so
  // the receiver cannot tell the two apart from this key.
  if (v.thumb_data && cache::is_attachable_thumbnail(*v.thumb_data))
    out["thumb_data_base64"] = base64_encode(*v.thumb_data);
  else
    out["thumb_data_base64"] = nullptr;
  return out;
}

}  // namespace vyx::json
