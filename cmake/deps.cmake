# Third-party libraries, all from Debian's packages (scripts/apt-packages.txt).
# Each becomes an imported target `dep::<name>`; modules link only what they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(Boost 1.74 REQUIRED)

function(vyx_pkg name)
  pkg_check_modules(PKG_${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(dep::${name} ALIAS PkgConfig::PKG_${name})
endfunction()

vyx_pkg(sqlite3 sqlite3)
vyx_pkg(gio gio-2.0 gio-unix-2.0)
vyx_pkg(gtk gtk+-3.0 gtk+-unix-print-3.0)  # the print dialog is in the second
vyx_pkg(webkit webkit2gtk-4.1)
vyx_pkg(gstreamer gstreamer-1.0)
vyx_pkg(curl libcurl)
vyx_pkg(crypto libcrypto)
vyx_pkg(uuid uuid)
vyx_pkg(pcre2 libpcre2-8)
vyx_pkg(onig oniguruma)
vyx_pkg(zip libzip)
vyx_pkg(zlib zlib)
vyx_pkg(brotli libbrotlidec libbrotlienc)
vyx_pkg(sodium libsodium)
vyx_pkg(jpeg libjpeg)
vyx_pkg(turbojpeg libturbojpeg)
vyx_pkg(png libpng)
vyx_pkg(webp libwebp libwebpdemux)
vyx_pkg(webpmux libwebpmux)
vyx_pkg(tiff libtiff-4)
vyx_pkg(exr OpenEXR)
vyx_pkg(heif libheif)
vyx_pkg(jxl libjxl libjxl_threads)
vyx_pkg(raw libraw_r)
vyx_pkg(exiv2 exiv2)

add_library(dep_gif INTERFACE)
target_link_libraries(dep_gif INTERFACE gif)
add_library(dep::gif ALIAS dep_gif)

# What every module gets: formatting, JSON, Asio, threads.
add_library(vyx_base INTERFACE)
target_link_libraries(vyx_base INTERFACE fmt::fmt nlohmann_json::nlohmann_json Boost::headers Threads::Threads)
target_include_directories(vyx_base INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(vyx_base INTERFACE BOOST_ASIO_NO_DEPRECATED)

# BLAKE3 from the reference C sources Debian ships, with its SIMD variants and the run-time
# dispatcher (content hashes, thumbnail keys, preview cache names).
set(VYX_BLAKE3_DIR /usr/share/cargo/registry/blake3-1.3.1/c CACHE PATH "BLAKE3 reference C sources")
enable_language(ASM)
add_library(dep_blake3 STATIC
  ${VYX_BLAKE3_DIR}/blake3.c ${VYX_BLAKE3_DIR}/blake3_dispatch.c ${VYX_BLAKE3_DIR}/blake3_portable.c
  ${VYX_BLAKE3_DIR}/blake3_sse2_x86-64_unix.S ${VYX_BLAKE3_DIR}/blake3_sse41_x86-64_unix.S
  ${VYX_BLAKE3_DIR}/blake3_avx2_x86-64_unix.S ${VYX_BLAKE3_DIR}/blake3_avx512_x86-64_unix.S)
target_include_directories(dep_blake3 SYSTEM PUBLIC ${VYX_BLAKE3_DIR})
# Built as its authors build it, file by file: their sources are not written to share a unit.
set_target_properties(dep_blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON UNITY_BUILD OFF)
add_library(dep::blake3 ALIAS dep_blake3)
