/*
 * Starts GStreamer if needed, then fills a MediaSupport from its registry: demuxers are looked up
 * by element name, decoders by the format they accept. The decoder list is fetched once and
 * filtered for each format, and missing() turns the resulting flags into names.
 */
#include "platform/media_support.hpp"

#include <gst/gst.h>

namespace vyx::platform {

namespace {

// RAII for GStreamer's lists and objects.
struct FeatureList {
  GList* list;
  ~FeatureList() { gst_plugin_feature_list_free(list); }
};
struct CapsRef {
  GstCaps* caps;
  ~CapsRef() {
    if (caps) gst_caps_unref(caps);
  }
};

bool has_element(GstRegistry* registry, const char* name) {
  // A found feature comes with a reference of its own, which has to be dropped again.
  GstPluginFeature* f = gst_registry_find_feature(registry, name, GST_TYPE_ELEMENT_FACTORY);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

// A decoder that takes `caps` on its sink, of any rank the auto-pluggers consider.
bool has_decoder(const FeatureList& decoders, const char* caps_text) {
  CapsRef caps{gst_caps_from_string(caps_text)};
  if (!caps.caps) return false;
  // FALSE asks for an overlap of caps, not full coverage: a decoder that takes just some forms of
  // the format still matches.
  FeatureList matches{gst_element_factory_list_filter(decoders.list, caps.caps, GST_PAD_SINK, FALSE)};
  return matches.list != nullptr;
}

}  // namespace

std::vector<std::string> MediaSupport::missing() const {
  std::vector<std::string> out;
  // Without GStreamer the other flags were not probed, so the single cause is named instead of six
  // consequences.
  if (!initialised) return {"GStreamer"};
  if (!mp4_demuxer) out.emplace_back("qtdemux");
  if (!mkv_demuxer) out.emplace_back("matroskademux");
  if (!h264) out.emplace_back("H.264 decoder");
  if (!vp9) out.emplace_back("VP9 decoder");
  if (!aac) out.emplace_back("AAC decoder");
  if (!opus) out.emplace_back("Opus decoder");
  return out;
}

MediaSupport probe_media_support() {
  MediaSupport s;
  GError* error = nullptr;
  // Unlike gst_init, this form returns on failure instead of ending the process.
  if (!gst_init_check(nullptr, nullptr, &error)) {
    if (error) g_error_free(error);
    return s;
  }
  s.initialised = true;
  GstRegistry* registry = gst_registry_get();  // owned by GStreamer
  s.mp4_demuxer = has_element(registry, "qtdemux");
  s.mkv_demuxer = has_element(registry, "matroskademux");
  FeatureList decoders{gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL)};
  s.h264 = has_decoder(decoders, "video/x-h264");
  s.vp9 = has_decoder(decoders, "video/x-vp9");
  // The version is needed because audio/mpeg also covers MP3, which has mpegversion 1.
  s.aac = has_decoder(decoders, "audio/mpeg, mpegversion=(int)4");
  s.opus = has_decoder(decoders, "audio/x-opus");
  return s;
}

}  // namespace vyx::platform
