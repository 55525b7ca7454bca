# Cross build for the appliance: 32-bit ARM Linux, hard float, with Debian's
# cross compiler.  The tests run under user-mode emulation, with the
# target's C and C++ runtimes taken from its library root.
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(target_root /usr/arm-linux-gnueabihf)
# The target's headers that have no cross package (the web server's, for the
# package's module), which scripts/fetch-target-headers.sh unpacks into the
# build tree.
set(CMAKE_FIND_ROOT_PATH ${target_root} ${CMAKE_BINARY_DIR}/target-dev)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A target program runs as its own dynamic loader would run it, with the
# target's libraries from the library root.  Not through qemu's -L, which
# maps every absolute path that also exists under the root, "/" among them,
# so that a walk down from "/" would end up in the root on the host.
find_program(TARGET_QEMU qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARGET_QEMU}
  ${target_root}/lib/ld-linux-armhf.so.3 --library-path ${target_root}/lib)

# Everything is built by this one compiler, so GCC's note that it passes some
# arguments unlike releases before 7.1 concerns no code here.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
