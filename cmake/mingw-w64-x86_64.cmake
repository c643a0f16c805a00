# Cross-compiles for Windows x64 with Debian's mingw-w64 (GCC, posix thread model: std::thread,
# std::mutex and the coroutine machinery need it; the binaries then need libwinpthread-1.dll).
#
# The Windows libraries (Qt, QCoro, QtKeychain, libqrencode) come from scripts/windows-deps, which
# installs them under one prefix: VELMORA_WINDOWS_PREFIX (CMake variable or environment), by default
# ${VELMORA_WINDOWS_CACHE:-$HOME/.cache/velmora-windows}/prefix. Qt's build tools (moc, rcc,
# qmlcachegen, qsb, ...) run on the build machine and come from QT_HOST_PATH, by default the Debian
# chroot that the same script makes next to the prefix.
#
#   cmake -G Ninja -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_velmora_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_velmora_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velmora_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_velmora_triplet}-windres)
set(CMAKE_AR ${_velmora_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_velmora_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT VELMORA_WINDOWS_PREFIX)
  if(DEFINED ENV{VELMORA_WINDOWS_PREFIX} AND NOT "$ENV{VELMORA_WINDOWS_PREFIX}" STREQUAL "")
    set(VELMORA_WINDOWS_PREFIX "$ENV{VELMORA_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{VELMORA_WINDOWS_CACHE} AND NOT "$ENV{VELMORA_WINDOWS_CACHE}" STREQUAL "")
    set(VELMORA_WINDOWS_PREFIX "$ENV{VELMORA_WINDOWS_CACHE}/prefix")
  else()
    set(VELMORA_WINDOWS_PREFIX "$ENV{HOME}/.cache/velmora-windows/prefix")
  endif()
endif()

# The chroot that holds the Linux build of the same Qt version, made by scripts/windows-deps.
if(NOT QT_HOST_PATH)
  get_filename_component(_velmora_cache "${VELMORA_WINDOWS_PREFIX}" DIRECTORY)
  if(EXISTS "${_velmora_cache}/chroot/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo")
    set(QT_HOST_PATH "${_velmora_cache}/chroot/usr" CACHE PATH "Linux Qt whose tools run during the build")
  endif()
endif()
if(QT_HOST_PATH AND NOT QT_HOST_PATH_CMAKE_DIR
   AND EXISTS "${QT_HOST_PATH}/lib/x86_64-linux-gnu/cmake/Qt6HostInfo")
  # Debian keeps its CMake packages under the multiarch folder, not <prefix>/lib/cmake.
  set(QT_HOST_PATH_CMAKE_DIR "${QT_HOST_PATH}/lib/x86_64-linux-gnu/cmake" CACHE PATH "")
endif()

# try_compile() projects read this file again: hand them the same prefix and host Qt.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_WINDOWS_PREFIX QT_HOST_PATH QT_HOST_PATH_CMAKE_DIR)

# Headers and libraries only from the mingw-w64 sysroot and the prefix, never from the Linux system.
# Programs are always the build machine's. Packages: only under the roots as well; Qt finds its host
# tool packages itself, through QT_HOST_PATH_CMAKE_DIR, which it adds to the search roots.
list(APPEND CMAKE_FIND_ROOT_PATH "/usr/${_velmora_triplet}" "${VELMORA_WINDOWS_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${VELMORA_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise report the Linux system's libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_WINDOWS_PREFIX}/lib/pkgconfig:/usr/${_velmora_triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
