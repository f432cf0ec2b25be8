# 64-bit RISC-V (g++-riscv64-linux-gnu), run under qemu-riscv64.
set(CROSS_ARCH riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
