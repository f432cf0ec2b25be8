# 32-bit Arm with hardware floating point (g++-arm-linux-gnueabihf), run under qemu-arm.
set(CROSS_ARCH armv7l)
set(CROSS_TRIPLET arm-linux-gnueabihf)
set(CROSS_QEMU arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
