// XMP packets inside a media file's own bytes: PNG iTXt, JPEG standard and Extended XMP, the
// TIFF tag 700, WebP "XMP " chunks, ISO BMFF boxes, and the reader's "XMP" record for PSD and
// ftyp files. Never fails: anything malformed ends in fewer packets. Every packet and the list
// are bounded (16 MiB, 32 packets), so a hostile file cannot make it allocate without bound.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/tag_record.hpp"

namespace vyx::packets {

inline constexpr std::size_t kMaxPacketBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPackets = 32;
inline constexpr std::size_t kMaxExtendedChunks = 512;
inline constexpr int kMaxBoxDepth = 8;

// The packets as decoded text, in order: the reader's records first (PSD and ftyp files), then
// those found in the bytes (for JPEG, the standard packets, then the reassembled extended one).
std::vector<std::string> find_embedded_xmp(std::string_view content, const metadata::TagRecords* tags);

// Appends a raw packet when it is at most 16 MiB and the list holds fewer than 32.
void packet_scan_step(std::vector<std::string>& packets, std::string_view packet);
// The ISO BMFF walk over one level of boxes (moov and udta walked into, depth 0..8).
void scan_packets(std::string_view range, int depth, std::vector<std::string>& packets);

// Packet bytes to UTF-8: UTF-32 and UTF-16 with their byte-order marks, else UTF-8 with an
// optional mark; none when invalid or longer than 16 MiB.
std::optional<std::string> decode_xmp_bytes(std::string_view bytes);

// The JPEG's Extended XMP reassembled by the GUID its standard packets name; none when absent,
// incomplete or inconsistent.
std::optional<std::string> jpeg_extended_xmp(std::string_view content);

}  // namespace vyx::packets
