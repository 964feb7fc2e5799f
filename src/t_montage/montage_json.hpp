// The JSON tables of the montage records (unknown keys ignored, the optional keys as noted on
// the records).
#pragma once
#include "core/json.hpp"
#include "t_image/raw_display_json.hpp"
#include "t_montage/montage_params.hpp"

template <>
struct vyx::json::Record<vyx::montage::MontageItem> {
  using T = vyx::montage::MontageItem;
  static constexpr std::string_view name = "MontageItem";
  // The optional entries are the std::optional members, so a missing key stays distinct from a
  // value: an empty scaling makes both fits() and stretches() false, which means fill. The
  // defaulted entries are plain members.
  static constexpr auto fields = std::make_tuple(
      defaulted("fileId", &T::file_id), required("path", &T::path), required("orientation", &T::orientation),
      required("rotate", &T::rotate), required("x", &T::x), required("y", &T::y), required("w", &T::w),
      required("h", &T::h), required("rotation", &T::rotation), required("border", &T::border),
      optional("caption", &T::caption), defaulted("captionHeight", &T::caption_height),
      optional("scaling", &T::scaling));
};
// Keeps including units from instantiating this codec themselves; they link to the explicit
// instantiation in montage_json.cpp, which has to stay in step with this line.
extern template struct vyx::json::Codec<vyx::montage::MontageItem>;

template <>
struct vyx::json::Record<vyx::montage::MontageParams> {
  using T = vyx::montage::MontageParams;
  static constexpr std::string_view name = "MontageParams";
  // The items member holds MontageItem records, so this table builds on the one above. An empty
  // quality becomes 80 when a JPEG is encoded.
  static constexpr auto fields = std::make_tuple(
      required("width", &T::width), required("height", &T::height), required("background", &T::background),
      required("borderColor", &T::border_color), required("shadow", &T::shadow), required("items", &T::items),
      required("destFilePath", &T::dest_file_path), required("outputFormat", &T::output_format),
      optional("quality", &T::quality), defaulted("forPrint", &T::for_print),
      defaulted("rawDisplayOptions", &T::raw_display_options));
};
extern template struct vyx::json::Codec<vyx::montage::MontageParams>;
