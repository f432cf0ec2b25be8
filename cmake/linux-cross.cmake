# Cross build for Linux on CROSS_ARCH with Debian's g++-CROSS_ARCH-linux-gnu,
# linked statically so that qemu-CROSS_ARCH runs it without a foreign root.
# Included by the toolchain file of each architecture.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_ARCH})
set(CMAKE_CXX_COMPILER ${CROSS_ARCH}-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_ARCH}-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tests of a cross build run under qemu's user-mode emulator.
find_program(QEMU_${CROSS_ARCH} qemu-${CROSS_ARCH})
if(QEMU_${CROSS_ARCH})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_${CROSS_ARCH}})
endif()
