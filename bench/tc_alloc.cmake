# mimalloc and jemalloc are the references of the allocator benchmark only (Debian libmimalloc-dev
# and libjemalloc-dev, installed by scripts/bench.sh). Both export malloc and free; neither may
# replace the process's allocator. mimalloc is opened apart at run time (dlopen, local symbols) and
# called through mi_malloc / mi_free. jemalloc's initial-exec TLS cannot be opened that way, so its
# static archive is linked with every public name renamed to benchje_<name>.
find_library(MIMALLOC_LIBRARY NAMES libmimalloc.so.2 mimalloc REQUIRED)
find_library(JEMALLOC_PIC_LIBRARY NAMES libjemalloc_pic.a REQUIRED)
set(ZOR_JEMALLOC_SYMBOLS malloc calloc free realloc aligned_alloc memalign posix_memalign valloc
  malloc_usable_size mallocx rallocx xallocx sallocx dallocx sdallocx nallocx mallctl mallctlbymib
  mallctlnametomib malloc_stats_print
  _ZdaPv _ZdaPvRKSt9nothrow_t _ZdaPvSt11align_val_t _ZdaPvSt11align_val_tRKSt9nothrow_t _ZdaPvm
  _ZdaPvmSt11align_val_t _ZdlPv _ZdlPvRKSt9nothrow_t _ZdlPvSt11align_val_t
  _ZdlPvSt11align_val_tRKSt9nothrow_t _ZdlPvm _ZdlPvmSt11align_val_t _Znam _ZnamRKSt9nothrow_t
  _ZnamSt11align_val_t _ZnamSt11align_val_tRKSt9nothrow_t _Znwm _ZnwmRKSt9nothrow_t _ZnwmSt11align_val_t
  _ZnwmSt11align_val_tRKSt9nothrow_t)
set(ZOR_JEMALLOC_RENAMES "")
foreach(sym ${ZOR_JEMALLOC_SYMBOLS})
  list(APPEND ZOR_JEMALLOC_RENAMES --redefine-sym ${sym}=benchje_${sym})
endforeach()
set(ZOR_JEMALLOC_BENCH_LIB ${CMAKE_CURRENT_BINARY_DIR}/libjemalloc_bench.a)
add_custom_command(OUTPUT ${ZOR_JEMALLOC_BENCH_LIB}
  COMMAND ${CMAKE_OBJCOPY} ${ZOR_JEMALLOC_RENAMES} ${JEMALLOC_PIC_LIBRARY} ${ZOR_JEMALLOC_BENCH_LIB}
  DEPENDS ${JEMALLOC_PIC_LIBRARY} VERBATIM)
add_custom_target(zor_jemalloc_bench_lib DEPENDS ${ZOR_JEMALLOC_BENCH_LIB})
add_dependencies(bench_tc_alloc zor_jemalloc_bench_lib)
target_compile_definitions(bench_tc_alloc PRIVATE MIMALLOC_PATH="${MIMALLOC_LIBRARY}")
target_link_libraries(bench_tc_alloc PRIVATE ${ZOR_JEMALLOC_BENCH_LIB} ${CMAKE_DL_LIBS} Threads::Threads m)
