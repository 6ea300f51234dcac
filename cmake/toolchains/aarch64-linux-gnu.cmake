# Cross-compiles for 64-bit ARM Linux with Debian's GNU cross compiler (g++-aarch64-linux-gnu).
# CTest runs the test programs, and lists their cases, through qemu-user with the cross sysroot as
# the library prefix, so the build needs no aarch64 machine and no binfmt registration.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# -Wno-psabi: GCC notes that passing some structs by value changed in GCC 10.1; everything here is
# built by one compiler, so no call crosses that line. -Wno-maybe-uninitialized: at -O2 GCC 12
# reports a std::optional<std::string> member of an aggregate as maybe uninitialized where it is
# not, a known false positive of that warning. It stays on in every other preset, and clang's own
# uninitialized-use checks (libcxx, fuzz) do not depend on the optimizer.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi -Wno-maybe-uninitialized")

set(APP_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${APP_AARCH64_SYSROOT})

# Libraries and headers come from the cross sysroot only; programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH ${APP_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
