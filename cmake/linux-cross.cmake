# Cross build for Linux on CROSS_ARCH with Debian's g++-CROSS_TRIPLET
# (CROSS_ARCH-linux-gnu unless the toolchain file names another), linked
# statically so that qemu-CROSS_QEMU (CROSS_ARCH unless named) runs it
# without a foreign root.  Included by the toolchain file of each
# architecture.
if(NOT CROSS_TRIPLET)
  set(CROSS_TRIPLET ${CROSS_ARCH}-linux-gnu)
endif()
if(NOT CROSS_QEMU)
  set(CROSS_QEMU ${CROSS_ARCH})
endif()
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_ARCH})
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLET}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The tests of a cross build run under qemu's user-mode emulator.
find_program(QEMU_${CROSS_QEMU} qemu-${CROSS_QEMU})
if(QEMU_${CROSS_QEMU})
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_${CROSS_QEMU}})
endif()
