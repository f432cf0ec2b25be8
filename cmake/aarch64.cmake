# 64-bit Arm (g++-aarch64-linux-gnu), run under qemu-aarch64.
set(CROSS_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
