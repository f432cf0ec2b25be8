# 32-bit x86, i686 (g++-i686-linux-gnu), run under qemu-i386.
set(CROSS_ARCH i686)
set(CROSS_TRIPLET i686-linux-gnu)
set(CROSS_QEMU i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
