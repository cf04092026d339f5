# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (posix threads).
#   cmake --preset windows
# The C++ runtime, libgcc and winpthread are linked statically, so a module needs
# nothing beside it but the system's own DLLs.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${_mingw}-gcc-posix ${_mingw}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${_mingw}-g++-posix ${_mingw}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${_mingw}-windres REQUIRED)
find_program(TANDRELL_MINGW_OBJDUMP NAMES ${_mingw}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
# Build tools (nvcc, bin2c) come from the build machine; headers and libraries
# only from the target's sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No libstdc++-6.dll, libgcc_s_seh-1.dll or libwinpthread-1.dll beside the modules.
set(_static "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_static}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_static}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_static}")
# Release modules carry no symbols (the static runtime brings debug sections).
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_MODULE_LINKER_FLAGS_RELEASE_INIT "-s")

# MinGW-w64's compiler does not align the stack for 32-byte registers, so the
# aligned moves of their spills could fault: the assembler writes every vector
# move as the unaligned form (as fast on aligned data), which lets the CPU
# kernels use AVX2 in Windows builds too.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move -DLUME_UNALIGNED_VECTOR_MOVES=1")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move -DLUME_UNALIGNED_VECTOR_MOVES=1")
