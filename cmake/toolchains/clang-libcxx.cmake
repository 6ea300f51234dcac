# Builds with clang 14 and LLVM's libc++ (clang-14, libc++-14-dev, libc++abi-14-dev), the compiler
# and standard library family the phone builds with.
#
# libc++'s debug mode is on (_LIBCPP_DEBUG=1): an index out of range, front() of an empty vector or
# a use of an invalidated iterator stops the program at the fault, and std::sort and its kin
# shuffle equal elements, so code that leans on an order the standard leaves open fails here too.
# Every translation unit, GoogleTest's included, is built the same way, as the mode requires.
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)

set(CMAKE_CXX_FLAGS_INIT "-stdlib=libc++ -D_LIBCPP_DEBUG=1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-stdlib=libc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-stdlib=libc++")
