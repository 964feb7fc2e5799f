// The Linux layer under the program: what other desktops would get from their shell.
//   folders.hpp       XDG data / cache / config folders and the application's data folder
//   atomic_write.hpp  replace one of our own files atomically (temporary, fsync, rename, fsync dir)
//   move.hpp          moves that never overwrite (RENAME_NOREPLACE, cross-device copy), exclusive create
//   file_info.hpp     statx: kind, size, times, creation time, file identity
//   cloud.hpp         the cloud-placeholder test (always "not online-only" here) and its test fake
//   fd.hpp            owned descriptors, write/read/fsync loops
//   media_support.hpp whether GStreamer (the webview's media stack) has what the videos need
#pragma once
#include "platform/atomic_write.hpp"
#include "platform/cloud.hpp"
#include "platform/fd.hpp"
#include "platform/file_info.hpp"
#include "platform/folders.hpp"
#include "platform/move.hpp"
#include "platform/sys_error.hpp"
