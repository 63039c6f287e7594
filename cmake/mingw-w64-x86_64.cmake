# Cross-compiles the terminal for Windows x86-64 with Debian's mingw-w64 (POSIX threads
# variant: std::thread and std::mutex need it with GCC 12).
#   cmake -S . -B build-windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DPOS_WINDOWS_DEPS=<prefix>
# POS_WINDOWS_DEPS is the folder that scripts/windows-deps fills: libsodium built for
# mingw, and the header-only libraries (Asio, nlohmann-json, cpp-httplib) linked in
# without the rest of /usr/include, whose glibc headers must not reach this compiler.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(POS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${POS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${POS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${POS_MINGW_TRIPLET}-windres)

# try_compile projects read this file again and need the same folder.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES POS_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${POS_MINGW_TRIPLET})
if(POS_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${POS_WINDOWS_DEPS})
  # A system folder for every target: the libraries' own warnings are not ours.
  set(CMAKE_CXX_FLAGS_INIT "-isystem ${POS_WINDOWS_DEPS}/include")
endif()
# Programs are the build machine's; libraries, headers and packages only the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
