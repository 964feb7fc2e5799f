// The EXIF module: parsed fields (exif_data.hpp), the TIFF reader with partial results
// (tiff_reader.hpp), containers (containers.hpp), the block encoder (encoder.hpp), the file and
// orientation readers (exif_readers.hpp) and embedded thumbnails (thumbnail.hpp).
#pragma once
#include "t_image/exif/containers.hpp"
#include "t_image/exif/encoder.hpp"
#include "t_image/exif/exif_data.hpp"
#include "t_image/exif/exif_readers.hpp"
#include "t_image/exif/thumbnail.hpp"
#include "t_image/exif/tiff_reader.hpp"
