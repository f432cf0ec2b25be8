# Big-endian s390x (g++-s390x-linux-gnu), run under qemu-s390x.
set(CROSS_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
