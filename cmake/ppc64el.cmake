# 64-bit little-endian POWER (g++-powerpc64le-linux-gnu), run under qemu-ppc64le.
set(CROSS_ARCH ppc64le)
set(CROSS_TRIPLET powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
